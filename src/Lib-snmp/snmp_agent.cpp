#include "Lib-snmp/snmp_agent.h"

// The log module's level names give way to syslog's, which net-snmp uses;
// this file writes the card log's levels as their texts.
#include "CommonModules/Log/log.h"
#undef LOG_ERROR
#undef LOG_WARNING
#undef LOG_INFO
#undef LOG_DEBUG

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/library/large_fd_set.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "Lib-snmp/snmp_mib.h"
#include "OS/zk_platform.h"
#include "OS/zk_signal.h"

// The standard groups' module inits of the agent library; not all of them
// are declared by its installed headers.
extern "C" {
void init_snmp_mib(void);
void init_system_mib(void);
void init_sysORTable(void);
void init_vacm_conf(void);
void init_vacm_vars(void);
void init_snmpMPDStats(void);
void init_usmStats(void);
void init_snmpEngine(void);
void init_usmConf(void);
void init_usmUser(void);
void init_vacm_context(void);
}

namespace {

void makeDirectory(const std::string &path)
{
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
}

const char *const kAppName = "snmpd";
// The directories the agent reads "snmpd.conf" and "snmp.conf" from, in
// order; the card's own configuration lies in the second.
const char *const kConfigDirs[] = {"/usr/local/etc/snmp", "/zelkor_app/bin", "/usr/local/lib/snmp"};

std::atomic<bool> s_running{false};
std::atomic<bool> s_up{false};
std::atomic<bool> s_reconfig{false};
std::atomic<bool> s_dump{false};
std::atomic<bool> s_fileTooBig{false};

// ---- signals: flags only; the loop acts on them within a second ----

void SnmpdShutDown(int, const siginfo_t *, void *) { s_running = false; }
void SnmpdReconfig(int, const siginfo_t *, void *)
{
    // Ignored until the agent is up.
    if (s_up) s_reconfig = true;
}
void SnmpdDump(int, const siginfo_t *, void *) { s_dump = true; }
void SnmpdCatchRandomSignal(int, const siginfo_t *, void *) { s_fileTooBig = true; }

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGXFSZ};
int s_signalIds[sizeof kSignals / sizeof kSignals[0]];

void installSignals()
{
    const ZK_SignalCallback callbacks[] = {SnmpdShutDown, SnmpdShutDown, SnmpdReconfig, SnmpdDump,
                                           SnmpdCatchRandomSignal};
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        s_signalIds[i] = ZK_SignalAdd(kSignals[i], callbacks[i], nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void removeSignals()
{
    for (int id : s_signalIds) ZK_SignalRemove(id);
}

// ---- the agent's log: its own file, rotated as the device log is ----
//
// Everything the library says goes here and nowhere else: much of it is
// caused by what arrives from the network (one line per bad packet, per
// varbind of a reply too big to send), and the card's log on flash must not
// be flushed by a sender. The card's log gets only the agent's own start,
// stop and failure lines.

FILE *s_log = nullptr;
std::string s_logPath;
// The file is written once per pass of the loop, not once per line.
char s_logBuffer[64 * 1024];
// What the file holds, counted as it is written (asking the stream would
// cost a system call per line).
size_t s_logSize = 0;

// A complaint of the library that repeats one written in the last second
// (a sender's bad packets, a reply's varbinds) is counted, not written again;
// the counts are written when the second is over.
struct Complaint {
    std::string text;
    unsigned repeats;
};
constexpr size_t kComplaintsKept = 16;
std::vector<Complaint> s_complaints;
u64 s_complaintsSinceUs = 0;

void openLog(const char *mode)
{
    if (s_log != nullptr) fclose(s_log);
    s_log = fopen(s_logPath.c_str(), mode);
    s_logSize = 0;
    if (s_log == nullptr) return;
    setvbuf(s_log, s_logBuffer, _IOFBF, sizeof s_logBuffer);
    if (fseek(s_log, 0, SEEK_END) == 0) s_logSize = (size_t)ftell(s_log);
}

// The packet dump that "-d" turns on writes every packet; past the device
// log's size the file is moved aside once and started again, so it never
// holds more than two files' worth.
void rotateLog()
{
    if (s_log == nullptr || s_logSize < LOG_FILE_MAX_SIZE) return;
    fclose(s_log);
    s_log = nullptr;
    std::string old = s_logPath + ".0";
    rename(s_logPath.c_str(), old.c_str());
    openLog("w");
}

void writeLog(const char *text)
{
    if (s_log == nullptr) return;
    size_t length = strlen(text);
    s_logSize += fwrite(text, 1, length, s_log);
    rotateLog();
}

void writeRepeats()
{
    for (const Complaint &c : s_complaints) {
        if (c.repeats == 0) continue;
        char count[48];
        snprintf(count, sizeof count, "repeated %u more times: ", c.repeats);
        writeLog(count);
        writeLog(c.text.c_str());
    }
    s_complaints.clear();
    s_complaintsSinceUs = OS_MonotonicUs();
}

// Once per pass: the counts of the last second, and the lines of the pass
// to the file.
void flushLog()
{
    if (!s_complaints.empty() && OS_MonotonicUs() - s_complaintsSinceUs >= ZK_ScaleUs(1000000)) writeRepeats();
    if (s_log != nullptr) fflush(s_log);
}

int logLine(int, int, void *serverArgument, void *)
{
    const snmp_log_message *message = static_cast<const snmp_log_message *>(serverArgument);
    if (message == nullptr || message->msg == nullptr) return 0;
    // Complaints (warning level and worse) are counted when they repeat;
    // the packet dump is written as it comes.
    if (message->priority <= LOG_WARNING) {
        for (Complaint &c : s_complaints)
            if (c.text == message->msg) {
                ++c.repeats;
                return 0;
            }
        if (s_complaints.size() < kComplaintsKept) s_complaints.push_back({message->msg, 0});
    }
    writeLog(message->msg);
    return 0;
}

void setupLog()
{
    s_logPath = ZK_Path(SNMP_LOG_FILE);
    makeDirectory(ZK_Path("/var/log"));
    openLog("w");
    snmp_disable_log();
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, logLine, nullptr);
}

void endLog()
{
    writeRepeats();
    flushLog();
}

// ---- defaults of the fixed command line {"snmpd", "-d"} ----

void setDefaults()
{
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);  // master
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_MASTER, 0);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_TIMEOUT, -1);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_RETRIES, -1);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_CACHE_TIMEOUT, 5);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, kAppName);
    // "-d": dump every packet sent and received into the log.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DUMP_PACKET, 1);

    // Everything the library reads or keeps lies on the card's file system:
    // never the machine's own SNMP configuration, MIBs or home directory.
    std::string path;
    for (const char *dir : kConfigDirs) {
        if (!path.empty()) path += ENV_SEPARATOR;
        path += ZK_Path(dir);
    }
    set_configuration_directory(path.c_str());
    set_persistent_directory(ZK_Path(SNMP_PERSISTENT_DIR).c_str());
    netsnmp_set_mib_directory(ZK_Path(SNMP_MIB_DIR).c_str());
    // A library built with the TCP wrapper asks its access tables about every
    // request; those are the card's files too. Without the wrapper the tables
    // are not there and nothing changes.
    static std::string allowTable = ZK_Path("/etc/hosts.allow"), denyTable = ZK_Path("/etc/hosts.deny");
    if (auto *table = static_cast<char **>(dlsym(RTLD_DEFAULT, "hosts_allow_table"))) *table = allowTable.data();
    if (auto *table = static_cast<char **>(dlsym(RTLD_DEFAULT, "hosts_deny_table"))) *table = denyTable.data();
    // The agent answers by object identifiers and needs no MIB modules: the
    // standard ones it would look for are not on the card.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
}

// The modules the agent serves, in order, each unless the configuration
// leaves it out; no SMUX, no AgentX.
void initModules()
{
    struct Module {
        const char *name;
        void (*init)(void);
    };
    static const Module kModules[] = {
        {"qn21QN20", init_qn21QN20},
        {"snmp_mib", init_snmp_mib},
        {"system_mib", init_system_mib},
        {"sysORTable", init_sysORTable},
        {"vacm_conf", init_vacm_conf},
        {"vacm_vars", init_vacm_vars},
        {"snmpMPDStats", init_snmpMPDStats},
        {"usmStats", init_usmStats},
        {"snmpEngine", init_snmpEngine},
        {"usmConf", init_usmConf},
        {"usmUser", init_usmUser},
        {"vacm_context", init_vacm_context},
    };
    for (const Module &m : kModules)
        if (should_init(m.name)) m.init();
}

void shutdownLibrary()
{
    snmp_shutdown(kAppName);
    shutdown_master_agent();
    shutdown_agent();
}

// The wait of one pass: what the library asks for, but never more than a
// second of the card, so that a stop or a reconfiguration is seen in time.
void capWait(struct timeval *tv, int block)
{
    u64 capUs = ZK_ScaleUs(1000000);
    if (capUs == 0) capUs = 1000;
    u64 wantUs = (u64)tv->tv_sec * 1000000 + (u64)tv->tv_usec;
    if (block || wantUs > capUs) {
        tv->tv_sec = (time_t)(capUs / 1000000);
        tv->tv_usec = (suseconds_t)(capUs % 1000000);
    }
}

void reconfigure()
{
    sigset_t hup, old;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &hup, &old);
    snmp_log(LOG_INFO, "Reconfiguring daemon\n");
    openLog("a");
    snmp_log(LOG_INFO, "NET-SNMP version %s restarted\n", netsnmp_get_version());
    update_config();
    send_easy_trap(SNMP_TRAP_ENTERPRISESPECIFIC, 3);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// One pass of the event loop; false when the loop must end.
bool servePass()
{
    // Once a second: a loop that installed its own handler since shares it.
    static u64 s_lastReclaimUs = 0;
    u64 nowUs = OS_MonotonicUs();
    if (nowUs - s_lastReclaimUs >= 1000000) {
        s_lastReclaimUs = nowUs;
        for (int signo : {SIGTERM, SIGINT, SIGHUP}) ZK_SignalReclaim(signo);
    }
    if (s_reconfig.exchange(false)) reconfigure();
    if (s_dump.exchange(false)) dump_registry();
    if (s_fileTooBig) {
        snmp_log(LOG_WARNING, "Exiting on signal %d\n", SIGXFSZ);
        endLog();
        ZK_LOG("ERROR", "SNMP", "SNMP agent: a file grew past its limit (signal %d); hostapp exits\n", SIGXFSZ);
        exit(1);
    }

    netsnmp_large_fd_set readfds, writefds, exceptfds;
    netsnmp_large_fd_set_init(&readfds, FD_SETSIZE);
    netsnmp_large_fd_set_init(&writefds, FD_SETSIZE);
    netsnmp_large_fd_set_init(&exceptfds, FD_SETSIZE);
    int numfds = 0, block = 0;
    struct timeval tv = {0, 0};
    snmp_select_info2(&numfds, &readfds, &tv, &block);
    netsnmp_external_event_info2(&numfds, &readfds, &writefds, &exceptfds);
    capWait(&tv, block);
    for (int i = 0; i < NUM_EXTERNAL_SIGS; ++i) {
        if (external_signal_scheduled[i] && external_signal_handler[i] != nullptr) {
            external_signal_scheduled[i]--;
            external_signal_handler[i](i);
        }
    }

    bool keep = true;
    int count = netsnmp_large_fd_set_select(numfds, &readfds, &writefds, &exceptfds, &tv);
    if (count > 0) {
        netsnmp_dispatch_external_events2(&count, &readfds, &writefds, &exceptfds);
        if (count > 0) snmp_read2(&readfds);
    } else if (count == 0) {
        snmp_timeout();
    } else if (errno != EINTR) {
        int err = errno;
        snmp_log_perror("select");
        ZK_LOG("ERROR", "SNMP", "SNMP agent: waiting for packets failed (%s)\n", strerror(err));
        keep = false;
    }
    netsnmp_large_fd_set_cleanup(&readfds);
    netsnmp_large_fd_set_cleanup(&writefds);
    netsnmp_large_fd_set_cleanup(&exceptfds);

    snmp_store_if_needed();
    run_alarms();
    netsnmp_check_outstanding_agent_requests();
    // A reply has left by now: what it promised may run.
    mib_RunPendingWork();
    flushLog();
    return keep;
}

}  // namespace

bool Snmpd_IsUp() { return s_up; }

void *Snmpd_Server(void *)
{
    // The agent listens only inside the card's own network.
    if (!ZK_NetIsPrivate()) {
        ZK_LOG("WARNING", "SNMP", "not in the card's network namespace: the SNMP agent does not start\n");
        return nullptr;
    }
    installSignals();
    setDefaults();
    setupLog();

    if (init_agent(kAppName) != 0) {
        snmp_log(LOG_ERR, "Agent initialization failed\n");
        ZK_LOG("ERROR", "SNMP", "Server Exiting with code 1\n");
        endLog();
        removeSignals();
        return nullptr;
    }
    initModules();
    init_snmp(kAppName);
    if (init_master_agent() != 0) {
        snmp_log(LOG_ERR, "Server Exiting with code 1\n");
        ZK_LOG("ERROR", "SNMP", "the SNMP agent could not open its port; it does not run\n");
        shutdownLibrary();
        endLog();
        removeSignals();
        return nullptr;
    }
    std::string persistent = ZK_Path(SNMP_PERSISTENT_DIR);
    makeDirectory(persistent);
    chmod(persistent.c_str(), 0700);

    snmp_store(kAppName);
    s_running = true;
    s_up = true;
    send_easy_trap(SNMP_TRAP_COLDSTART, 0);
    snmp_log(LOG_INFO, "NET-SNMP version %s\n", netsnmp_get_version());
    ZK_LOG("INFO", "SNMP", "SNMP agent up (net-snmp %s)\n", netsnmp_get_version());

    while (s_running)
        if (!servePass()) break;

    if (!s_running) snmp_log(LOG_INFO, "Received TERM or STOP signal...  shutting down...\n");
    ZK_LOG("INFO", "SNMP", "SNMP agent stops\n");
    flushLog();
    send_easy_trap(SNMP_TRAP_ENTERPRISESPECIFIC, 2);
    s_up = false;
    shutdownLibrary();
    endLog();
    removeSignals();
    return nullptr;
}
