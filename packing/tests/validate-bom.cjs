// Usage: node validate-bom.cjs --policy POLICY DOCUMENT...
// Each document must be valid CycloneDX 1.6 JSON by the schema that CycloneDX publishes (shipped in
// @cyclonedx/cyclonedx-library), each licence expression in it valid SPDX, and each licence that
// a component's concluded expression names (an exception with its licence) one that the policy
// file allows. Prints what is wrong with each document that is not, and exits 1.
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

// Each licence of a parsed SPDX expression, "ID WITH EXCEPTION" where it has one.
function licences (node, found = []) {
  if (node.license) {
    found.push(node.exception ? `${node.license} WITH ${node.exception}` : node.license)
  } else {
    licences(node.left, found)
    licences(node.right, found)
  }
  return found
}

async function main (policyFile, documents) {
  const allowed = new Set(JSON.parse(fs.readFileSync(policyFile, 'utf8')).licences
    .filter(l => l['may-ship']).map(l => l.spdx))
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
      for (const component of JSON.parse(text).components || []) {
        for (const choice of component.licenses || []) {
          if (choice.acknowledgement !== 'concluded' || !choice.expression) continue
          for (const licence of licences(parseExpression(choice.expression))) {
            if (!allowed.has(licence)) {
              problems.push(`${component.name} ${component.version}: its concluded licence ` +
                `'${choice.expression}' has ${licence}, which ${policyFile} does not allow`)
            }
          }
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
const [option, policy, ...documents] = process.argv.slice(2)
if (option !== '--policy') {
  console.error('usage: node validate-bom.cjs --policy POLICY DOCUMENT...')
  process.exit(2)
}
main(policy, documents).catch(error => { console.error(error); process.exit(1) })
