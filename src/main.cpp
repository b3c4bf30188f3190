#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

int main()
{
    const std::int32_t matrix[3][3] = {{1, 2, 3}, {2, 3, 4}, {7, 8, 9}};

    for (std::int32_t row = 0; row <= 2; ++row) {
        for (std::int32_t column = 0; column <= 2; ++column) {
            std::printf("%d ", matrix[row][column]);
        }
        std::putchar('\n');
    }

    // stdout is buffered, so a full disk or a closed descriptor shows up only here;
    // exiting 0 then would report lost output as success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "matrix-printer: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
