/* A small service program for the updater's tests: it carries the version note of its build
   and prints its version. */
#include <stdio.h>

int main(void) {
    puts("programa de teste, versao " VERSAO_PROGRAMA);
    return 0;
}
