/* A program that uses an installed librudovad the way any user's program would: it is built
 * against the installed header and library (found with pkg-config or with CMake's
 * find_package) and prints which library file it runs with, then everything the library says. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "rudovad.h"

enum { kDocumentCapacity = 1024 * 1024 };

static int print_document(const char* name, int (*fetch)(char*, unsigned int)) {
    char* buffer = malloc(kDocumentCapacity);
    if (buffer == NULL) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    const int result = fetch(buffer, kDocumentCapacity);
    if (result == 0) {
        printf("%s: %s\n", name, buffer);
    } else {
        fprintf(stderr, "%s: result %d\n", name, result);
    }
    free(buffer);
    return result == 0 ? 0 : 1;
}

int main(void) {
    Dl_info where;
    if (dladdr((void*)idev_protocol_version, &where) == 0 || where.dli_fname == NULL) {
        fprintf(stderr, "cannot tell which library provides idev_protocol_version\n");
        return 1;
    }
    printf("library: %s\n", where.dli_fname);

    const char* version = idev_protocol_version();
    const char* vendor = idev_get_vendor_name();
    printf("protocol version: %s\n", version != NULL ? version : "(null)");
    printf("vendor: %s\n", vendor != NULL ? vendor : "(null)");
    int failures = print_document("info", idev_get_info);
    failures += print_document("device", idev_get_device);
    return failures == 0 ? 0 : 1;
}
