// Usage: node validate.cjs DOCUMENT...
// Each document must be valid CycloneDX 1.6 JSON by the schema that CycloneDX publishes (shipped in
// @cyclonedx/cyclonedx-library), and each licence expression in it valid SPDX. Prints what is
// wrong with each document that is not, and exits 1.
'use strict'
const fs = require('fs')
const { Spec, Validation } = require('@cyclonedx/cyclonedx-library')
const parseExpression = require('spdx-expression-parse')

// Every licences list in the document, wherever it is.
function expressions (value, found = []) {
  if (Array.isArray(value)) {
    value.forEach(item => expressions(item, found))
  } else if (value !== null && typeof value === 'object') {
    if (typeof value.expression === 'string') found.push(value.expression)
    Object.values(value).forEach(item => expressions(item, found))
  }
  return found
}

async function main (documents) {
  const validator = new Validation.JsonValidator(Spec.Version.v1dot6)
  let failed = false
  for (const document of documents) {
    const text = fs.readFileSync(document, 'utf8')
    const errors = await validator.validate(text)
    const problems = errors === null ? [] : errors.map(e => `${e.instancePath || '/'}: ${e.message}`)
    if (errors === null) {
      for (const expression of expressions(JSON.parse(text).components || [])) {
        try {
          parseExpression(expression)
        } catch (error) {
          problems.push(`licence expression '${expression}' is not SPDX: ${error.message}`)
        }
      }
    }
    if (problems.length > 0) {
      failed = true
      console.log(`${document} is not a valid CycloneDX 1.6 document:\n  ${problems.join('\n  ')}`)
    } else {
      console.log(`${document}: valid CycloneDX 1.6`)
    }
  }
  process.exit(failed ? 1 : 0)
}
main(process.argv.slice(2)).catch(error => { console.error(error); process.exit(1) })
