/* Prints the service names of the SDTs in a transport-stream file as
 * libdvbpsi decodes them, byte for byte, so that a test can check the
 * character-table byte a name carries:
 *
 *   SDT ts=<id> <service id>:<provider bytes in hex>/<name bytes in hex> ...
 *   MSG <libdvbpsi's message>
 *
 * Exit status 1 when libdvbpsi reported an error or warning.
 * Usage: sdt_names <file.ts>
 */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>

static int s_problems = 0;

static void message(dvbpsi_t *handle, const dvbpsi_msg_level_t level, const char *msg)
{
    (void)handle;
    (void)level;
    printf("MSG %s\n", msg);
    ++s_problems;
}

static void printHex(const uint8_t *bytes, int length)
{
    for (int i = 0; i < length; ++i) printf("%02x", bytes[i]);
}

static void onSdt(void *data, dvbpsi_sdt_t *sdt)
{
    (void)data;
    printf("SDT ts=%u", sdt->i_extension);
    for (dvbpsi_sdt_service_t *s = sdt->p_first_service; s != NULL; s = s->p_next) {
        for (dvbpsi_descriptor_t *d = s->p_first_descriptor; d != NULL; d = d->p_next) {
            if (d->i_tag != 0x48 || d->i_length < 3) continue;
            const uint8_t *b = d->p_data;
            int providerLength = b[1];
            if (2 + providerLength >= d->i_length) continue;
            int nameLength = b[2 + providerLength];
            if (3 + providerLength + nameLength > d->i_length) continue;
            printf(" %u:", s->i_service_id);
            printHex(b + 2, providerLength);
            putchar('/');
            printHex(b + 3 + providerLength, nameLength);
        }
    }
    printf("\n");
    dvbpsi_sdt_delete(sdt);
}

static void onNewSubtable(dvbpsi_t *handle, uint8_t tableId, uint16_t extension, void *data)
{
    (void)data;
    if (tableId == 0x42 && !dvbpsi_sdt_attach(handle, tableId, extension, onSdt, NULL)) {
        printf("MSG cannot attach an SDT decoder\n");
        ++s_problems;
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <file.ts>\n", argv[0]);
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (in == NULL) {
        perror(argv[1]);
        return 2;
    }
    dvbpsi_t *sdt = dvbpsi_new(message, DVBPSI_MSG_WARN);
    if (sdt == NULL || !dvbpsi_AttachDemux(sdt, onNewSubtable, NULL)) {
        fprintf(stderr, "libdvbpsi set-up failed\n");
        return 2;
    }
    uint8_t packet[188];
    while (fread(packet, 1, sizeof packet, in) == sizeof packet) {
        if (packet[0] != 0x47) continue;
        if (((packet[1] & 0x1F) << 8 | packet[2]) == 0x0011) dvbpsi_packet_push(sdt, packet);
    }
    fclose(in);
    dvbpsi_DetachDemux(sdt);
    dvbpsi_delete(sdt);
    return s_problems != 0;
}
