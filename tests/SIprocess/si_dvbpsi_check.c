/* Decodes the PSI/SI of a transport-stream file with libdvbpsi, as a
 * receiver downstream of the card would, and prints what it finds:
 *
 *   PAT ts=<id> version=<v> programs=<n> <number>:<pmt pid> ...
 *   PMT program=<n> version=<v> pcr=<pid> es=<n> <type>:<pid> ...
 *   SDT ts=<id> version=<v> onid=<id> services=<n> <id>:<type>:<provider>/<name> ...
 *   MSG <level> <libdvbpsi's message>
 *
 * A table is printed each time libdvbpsi hands over a new one (first
 * complete reception or a new version). Every error or warning libdvbpsi
 * reports (bad CRC, continuity, duplicates, ...) gives a MSG line and an
 * exit status of 1. Usage: si_dvbpsi_check [--hex] <file.ts>
 */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>

/* Caps how many PMT decoders s_pmts can hold; programs announced beyond the cap get no decoder,
   and their PMTs are never printed. */
#define MAX_PMT 64

/* Counts every problem line printed, whether it comes from libdvbpsi or from this program; main's
   exit status is 1 whenever this count is non-zero. */
static int s_problems = 0;
static dvbpsi_t *s_pat = NULL;
static dvbpsi_t *s_sdt = NULL;
/* Holds one PMT decoder for each distinct pair of PMT PID and program number seen in any PAT,
   filled in order up to s_pmtCount; main pushes each packet on pid to handle. */
static struct {
    uint16_t pid;
    uint16_t program;
    dvbpsi_t *handle;
} s_pmts[MAX_PMT];
static int s_pmtCount = 0;

static void message(dvbpsi_t *handle, const dvbpsi_msg_level_t level, const char *msg)
{
    (void)handle;
    /* Levels above warning, such as debug, are neither printed nor counted, so only errors and
       warnings affect the exit status. */
    if (level > DVBPSI_MSG_WARN) return;
    printf("MSG %s %s\n", level == DVBPSI_MSG_ERROR ? "error" : "warning", msg);
    ++s_problems;
}

static void onPmt(void *data, dvbpsi_pmt_t *pmt)
{
    (void)data;
    int count = 0;
    /* The elementary streams are walked twice, once to count them so the count is printed before
       the list. */
    for (dvbpsi_pmt_es_t *es = pmt->p_first_es; es != NULL; es = es->p_next) ++count;
    printf("PMT program=%u version=%u pcr=%u es=%d", pmt->i_program_number, pmt->i_version, pmt->i_pcr_pid, count);
    for (dvbpsi_pmt_es_t *es = pmt->p_first_es; es != NULL; es = es->p_next) printf(" %u:%u", es->i_type, es->i_pid);
    printf("\n");
    /* libdvbpsi hands the callback a table that the callback then owns; it is freed here once
       printed, and no pointer to it is kept. */
    dvbpsi_pmt_delete(pmt);
}

static void onPat(void *data, dvbpsi_pat_t *pat)
{
    (void)data;
    int count = 0;
    for (dvbpsi_pat_program_t *p = pat->p_first_program; p != NULL; p = p->p_next) ++count;
    printf("PAT ts=%u version=%u programs=%d", pat->i_ts_id, pat->i_version, count);
    for (dvbpsi_pat_program_t *p = pat->p_first_program; p != NULL; p = p->p_next) {
        printf(" %u:%u", p->i_number, p->i_pid);
        /* A pair already registered, as on every repeat or new version of the same PAT, gets no
           second decoder, so each PMT is decoded by exactly one handle. */
        int known = 0;
        for (int i = 0; i < s_pmtCount; ++i)
            if (s_pmts[i].pid == p->i_pid && s_pmts[i].program == p->i_number) known = 1;
        /* Program number 0 carries a network PID rather than a PMT, so it is skipped. */
        if (!known && p->i_number != 0 && s_pmtCount < MAX_PMT) {
            dvbpsi_t *h = dvbpsi_new(message, DVBPSI_MSG_WARN);
            /* The decoder is attached for the program number, while the PID is matched only in
               main, which pushes every packet on that PID. Several programs sharing one PMT PID
               therefore each get their own decoder, and each keeps only its own program's section. */
            if (h != NULL && dvbpsi_pmt_attach(h, p->i_number, onPmt, NULL)) {
                s_pmts[s_pmtCount].pid = p->i_pid;
                s_pmts[s_pmtCount].program = p->i_number;
                s_pmts[s_pmtCount].handle = h;
                ++s_pmtCount;
            }
        }
    }
    printf("\n");
    dvbpsi_pat_delete(pat);
}

/* With --hex, names are printed byte for byte in hex (a name's character
 * table byte and its text as they stand in the descriptor). */
static bool s_hexNames = false;

static void printText(const uint8_t *bytes, int length)
{
    /* Without --hex, bytes outside printable ASCII, including a leading character table byte,
       print as '?', so each table stays on one output line. */
    for (int i = 0; i < length; ++i) {
        if (s_hexNames)
            printf("%02x", bytes[i]);
        else
            putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '?');
    }
}

static void onSdt(void *data, dvbpsi_sdt_t *sdt)
{
    (void)data;
    int count = 0;
    for (dvbpsi_sdt_service_t *s = sdt->p_first_service; s != NULL; s = s->p_next) ++count;
    /* i_extension is the table id extension, which in an SDT holds the transport stream id. */
    printf("SDT ts=%u version=%u onid=%u services=%d", sdt->i_extension, sdt->i_version, sdt->i_network_id, count);
    for (dvbpsi_sdt_service_t *s = sdt->p_first_service; s != NULL; s = s->p_next) {
        printf(" %u:", s->i_service_id);
        int named = 0;
        for (dvbpsi_descriptor_t *d = s->p_first_descriptor; d != NULL; d = d->p_next) {
            /* Only descriptors tagged 0x48 that are at least three bytes long are read, as service
               type, provider length, provider, name length and name; all others are skipped. */
            if (d->i_tag != 0x48 || d->i_length < 3) continue;
            const uint8_t *b = d->p_data;
            int providerLength = b[1];
            /* Both lengths are checked against the descriptor before use. With i_length 10 and
               providerLength 3, the name length sits at byte 5; a nameLength of 4 ends exactly at
               10 and passes, while 5 would be skipped. */
            if (2 + providerLength >= d->i_length) continue;
            int nameLength = b[2 + providerLength];
            if (3 + providerLength + nameLength > d->i_length) continue;
            printf("%u:", b[0]);
            printText(b + 2, providerLength);
            putchar('/');
            printText(b + 3 + providerLength, nameLength);
            /* Each valid descriptor of a service is printed in turn, run together; a service with
               none shows '-'. */
            named = 1;
        }
        if (!named) printf("-");
    }
    printf("\n");
    dvbpsi_sdt_delete(sdt);
}

static void onNewSubtable(dvbpsi_t *handle, uint8_t tableId, uint16_t extension, void *data)
{
    (void)data;
    /* The demux calls this for each new table id and extension seen on PID 0x11. Only table id
       0x42 gets an SDT decoder, so other subtables on that PID are dropped. */
    if (tableId == 0x42 && !dvbpsi_sdt_attach(handle, tableId, extension, onSdt, NULL)) {
        printf("MSG error cannot attach an SDT decoder\n");
        ++s_problems;
    }
}

int main(int argc, char **argv)
{
    /* --hex is accepted only as the first of exactly two arguments; dropping it leaves argv[1] as
       the file. */
    if (argc == 3 && strcmp(argv[1], "--hex") == 0) {
        s_hexNames = true;
        --argc;
        ++argv;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: %s [--hex] <file.ts>\n", argv[0]);
        /* Status 2 marks a usage, open or set-up failure, kept apart from status 1, which means
           the stream had problems. */
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (in == NULL) {
        perror(argv[1]);
        return 2;
    }
    s_pat = dvbpsi_new(message, DVBPSI_MSG_WARN);
    s_sdt = dvbpsi_new(message, DVBPSI_MSG_WARN);
    if (s_pat == NULL || s_sdt == NULL || !dvbpsi_pat_attach(s_pat, onPat, NULL) ||
        !dvbpsi_AttachDemux(s_sdt, onNewSubtable, NULL)) {
        fprintf(stderr, "libdvbpsi set-up failed\n");
        return 2;
    }
    uint8_t packet[188];
    long packets = 0;
    /* The file is read in whole 188-byte packets and a short tail is ignored. A packet without the
       sync byte is counted and skipped, with no search for a new alignment. */
    while (fread(packet, 1, sizeof packet, in) == sizeof packet) {
        ++packets;
        if (packet[0] != 0x47) {
            printf("MSG error packet %ld has no sync byte\n", packets);
            ++s_problems;
            continue;
        }
        /* The 13-bit PID is the low five bits of byte 1 followed by byte 2. */
        uint16_t pid = (uint16_t)((packet[1] & 0x1F) << 8 | packet[2]);
        if (pid == 0x0000) {
            dvbpsi_packet_push(s_pat, packet);
        } else if (pid == 0x0011) {
            dvbpsi_packet_push(s_sdt, packet);
        } else {
            /* Packets on any other PID go to every PMT decoder registered for that PID, and are
               otherwise ignored. */
            for (int i = 0; i < s_pmtCount; ++i)
                if (s_pmts[i].pid == pid) dvbpsi_packet_push(s_pmts[i].handle, packet);
        }
    }
    fclose(in);
    printf("PACKETS %ld\n", packets);
    /* Each decoder is detached before its handle is deleted. */
    for (int i = 0; i < s_pmtCount; ++i) {
        dvbpsi_pmt_detach(s_pmts[i].handle);
        dvbpsi_delete(s_pmts[i].handle);
    }
    dvbpsi_pat_detach(s_pat);
    dvbpsi_delete(s_pat);
    dvbpsi_DetachDemux(s_sdt);
    dvbpsi_delete(s_sdt);
    return s_problems == 0 ? 0 : 1;
}
