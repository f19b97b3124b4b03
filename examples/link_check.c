/* Smallest host program: open a serial port, send a link check, print the module's status. */
#include <stdio.h>
#include <stdlib.h>

#include <vorlix/vorlix.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: link_check PORT [BAUD]\n");
        return 2;
    }
    uint32_t baud = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 10) : 57600;
    printf("Vorlix %s\n", GetDLLVersion());
    if (!ConfigCommParameterCom(argv[1], baud, 8, 0, 0, 0, 0)) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    /* Starts nonzero, so a status nobody wrote cannot pass for a ready module. */
    uint16_t status = 0xFFFF;
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
    uint32_t reply_length = 0;
    int result = CommonProtocal(0x0301, &status, NULL, 0, reply, &reply_length, 2000);
    /* Closed before the result is looked at, so the failure return below needs no close of its
       own. */
    CommClose();
    if (result != VORLIX_COMMON_OK) {
        printf("link check failed: result %d\n", result);
        return 1;
    }
    printf("link check: status %u%s\n", status, status == 0 ? " (module ready)" : "");
    /* Exit code 0 needs both a completed exchange and status 0; a module that answers with another
       status gives 1. */
    return status == 0 ? 0 : 1;
}
