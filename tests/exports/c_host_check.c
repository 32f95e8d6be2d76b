/* A C host of the library: the header must compile as strict C99, and a call through it must
 * reach the library with C linkage. Only the version is asked for: it touches no machine state. */
#include <stdio.h>
#include <string.h>

#include "rudovad.h"

/* The result values are part of the calling protocol: a host may compare with the numbers. */
#if RUDOVAD_RESULT_DONE != 0 || RUDOVAD_RESULT_NO_GPU != 1 || RUDOVAD_RESULT_BUFFER_TOO_SMALL != 2
#error "the header's result values differ from the calling protocol"
#endif

int main(void) {
    const char* version = idev_protocol_version();
    if (version == NULL || strcmp(version, "1.0.2") != 0) {
        fprintf(stderr, "unexpected protocol version: %s\n", version != NULL ? version : "(null)");
        return 1;
    }
    printf("protocol version %s\n", version);
    return 0;
}
