/* The reference for the echo figures: shows a prompt, then writes back each
 * key it reads, a backspace as backspace, blank, backspace. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    const char *prompt = argc > 1 ? argv[1] : "> ";
    if (write(1, prompt, strlen(prompt)) < 0) return 1;
    char in[256], out[3 * sizeof in];
    for (;;) {
        ssize_t n = read(0, in, sizeof in);
        if (n <= 0) return 0;
        size_t k = 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (in[i] == '\b') {
                memcpy(out + k, "\b \b", 3);
                k += 3;
            } else {
                out[k++] = in[i];
            }
        }
        if (write(1, out, k) < 0) return 1;
    }
}
