/*
 * Queries and configures the card's network interfaces and probes other hosts.
 * Net_GetInterfaceInfo refreshes a mutex-guarded table of interface names and host-order IPv4
 * addresses from the kernel, and the lookups read that table. Address, MAC and DHCP changes run
 * shell commands. The TCP connect probe and the ICMP echo refuse to open sockets outside the
 * card's network namespace; Net_Ping repeats the echo. NetWorkQualityTest checks a test line
 * against a table of allowed client options, then runs iperf3 three times with added direction and
 * protocol flags, waiting for each run up to a limit.
 */
#include "Comm/net/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "Common/common.h"
#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"

namespace {

const char *const kModule = "SOCKET";

// ---- interface table ----

struct InterfaceEntry {
    char name[IFNAMSIZ];
    u32 address;  // host order
};

// Guards s_interfaces and s_interfaceNum, which a refresh replaces together.
std::mutex s_tableMutex;
InterfaceEntry s_interfaces[NET_INTERFACE_MAX];
int s_interfaceNum = 0;

// A descriptor closed when it goes out of scope.
class Fd {
public:
    // Takes over the descriptor; a negative value from a failed socket call is kept and never
    // closed.
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Copies an interface name into a request record, cut to what the kernel
// takes (15 characters and the terminator).
void setRequestName(struct ifreq *request, const char *name)
{
    memset(request, 0, sizeof *request);
    snprintf(request->ifr_name, IFNAMSIZ, "%s", name);
}

int findLocked(const char *name)
{
    // Scans from the end, so among duplicate names the entry with the highest index is found.
    for (int i = s_interfaceNum - 1; i >= 0; --i)
        if (strcmp(s_interfaces[i].name, name) == 0) return i;
    return -1;
}

std::string dotted(u32 address)
{
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24 & 0xFF, address >> 16 & 0xFF, address >> 8 & 0xFF,
             address & 0xFF);
    return text;
}

// Sockets that reach other hosts are opened only where the card's own
// network is: on the card, or in the simulated card's namespace.
bool networkAllowed(const char *what)
{
    if (ZK_NetIsPrivate()) return true;
    ZK_LOG(LOG_ERROR, kModule, "%s: not in the card's network namespace\n", what);
    return false;
}

// ---- ICMP echo ----

constexpr u32 kEchoLen = 64;
constexpr u8 kIcmpEchoRequest = 8;
constexpr u8 kIcmpEchoReply = 0;
constexpr u32 kIcmpRecvLen = 4096;
constexpr u32 kPingProbeMs = 2000;
constexpr u32 kPingProbes = 6;
constexpr u32 kPingAnsweredInARow = 2;

// After the 8-byte ICMP header, the send time's seconds and microseconds sit at offsets 8 and 12;
// the rest of the 64 bytes stays zero.
void buildEchoRequest(u8 (&packet)[kEchoLen], u16 identifier)
{
    memset(packet, 0, sizeof packet);
    packet[0] = kIcmpEchoRequest;
    packet[1] = 0;
    // Identifier, sequence number and time in the card's own byte order,
    // as the reply brings them back unchanged.
    memcpy(packet + 4, &identifier, sizeof identifier);
    struct timeval now;
    gettimeofday(&now, nullptr);
    u32 seconds = (u32)now.tv_sec;
    u32 micros = (u32)now.tv_usec;
    memcpy(packet + 8, &seconds, sizeof seconds);
    memcpy(packet + 12, &micros, sizeof micros);
    // The checksum is computed while its own field is still zero, then stored at offset 2, as ICMP
    // requires.
    u16 sum = Common_Calchksum(packet, kEchoLen);
    memcpy(packet + 2, &sum, sizeof sum);
}

// ---- network test ----

// The longest command line the test runs, its suffix included.
constexpr size_t kTestLineMax = 1000;
// A run that takes longer than this is ended: the server thread waits for
// it and serves nobody else meanwhile.
constexpr u64 kTestRunLimitMs = 600000;
// The run limit is counted in these steps rather than by a clock, so it ignores the time each
// check itself takes.
constexpr u64 kTestPollMs = 100;

// One test run: the flags appended to the line, and the name logged for it.
struct TestRun {
    const char *suffix;
    const char *name;
};

// Splits on spaces, tabs, CR and LF, and runs of them give no empty words. Quotes are ordinary
// characters.
std::vector<std::string> wordsOf(const char *text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// The client options a network test needs. The line comes from whoever
// holds the back board's slot and the tool runs as root: an option that
// names a file (--logfile, -F, --pidfile, the key and user files), turns
// the tool into a server or daemon, or changes how the card runs it
// (affinity, binding) refuses the whole line, and so does anything this
// table does not know. Long options are taken by their full name only: the
// tool would also take an unambiguous abbreviation ("--log").
struct TestOption {
    char shortName;  // 0: long form only
    const char *longName;
    bool takesValue;
};

const TestOption kTestOptions[] = {
    {'c', "client", true},
    {'p', "port", true},
    {'t', "time", true},
    {'n', "bytes", true},
    {'k', "blockcount", true},
    {'b', "bitrate", true},
    {'l', "length", true},
    {'P', "parallel", true},
    {'i', "interval", true},
    {'w', "window", true},
    {'u', "udp", false},
    {'R', "reverse", false},
    {0, "bidir", false},
    {'O', "omit", true},
    {'f', "format", true},
    {'T', "title", true},
    {0, "extra-data", true},
    {0, "connect-timeout", true},
    {0, "rcv-timeout", true},
    {0, "snd-timeout", true},
    {0, "cport", true},
    {0, "pacing-timer", true},
    {0, "fq-rate", true},
    {'4', "version4", false},
    {'6', "version6", false},
    {'S', "tos", true},
    {0, "dscp", true},
    {'M', "set-mss", true},
    {'N', "no-delay", false},
    {'C', "congestion", true},
    {'Z', "zerocopy", false},
    {'V', "verbose", false},
    {'J', "json", false},
    {0, "forceflush", false},
    {0, "get-server-output", false},
    {0, "udp-counters-64bit", false},
    {0, "repeating-payload", false},
    {0, "dont-fragment", false},
};

// Long-only entries have 0 here and are skipped rather than matched.
const TestOption *testOptionShort(char name)
{
    for (const TestOption &o : kTestOptions)
        if (o.shortName != 0 && o.shortName == name) return &o;
    return nullptr;
}

// Exact names only, so "--log" matches nothing and is refused.
const TestOption *testOptionLong(const std::string &name)
{
    for (const TestOption &o : kTestOptions)
        if (name == o.longName) return &o;
    return nullptr;
}

// Reads the tool's arguments as its own option parser does (short options
// bundled, a value attached or in the next word whatever it holds, long
// options with "=" or a following word). Empty when every word is a known
// client option or its value; otherwise the first word that is not.
std::string refusedTestWord(const std::vector<std::string> &args)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &word = args[i];
        // A word not starting with "-", a lone "-", or "--" is refused. So is a bare value, such
        // as a host name standing alone.
        if (word.size() < 2 || word[0] != '-' || word == "--") return word;
        if (word[1] == '-') {
            size_t equals = word.find('=');
            // For "--time=10" the name is "time" (substr(2, 4)); without "=" it is the rest of the
            // word.
            const TestOption *o = testOptionLong(word.substr(2, equals == std::string::npos ? equals : equals - 2));
            if (o == nullptr) return word;
            if (!o->takesValue && equals != std::string::npos) return word;
            // A long option that needs a value and has no "=" takes the next word, whatever it
            // holds; with no next word the line is refused.
            if (o->takesValue && equals == std::string::npos && ++i >= args.size()) return word;
            continue;
        }
        // Short options bundle: "-uR" is two flags. In "-t10" the value is "10" and the word ends
        // there, while "-c" at the end of a word takes the next word.
        for (size_t c = 1; c < word.size(); ++c) {
            const TestOption *o = testOptionShort(word[c]);
            if (o == nullptr) return word;
            if (!o->takesValue) continue;
            // The rest of the word is the value, or else the next word.
            if (c + 1 == word.size() && ++i >= args.size()) return word;
            break;
        }
    }
    return std::string();
}

// Starts the tool with its arguments and waits until it ends.
void runTest(const std::vector<std::string> &argv)
{
    pid_t pid = ZK_Spawn(argv);
    // A negative result means the tool could not be started, and errno is logged.
    if (pid < 0) {
        ZK_LOG(LOG_ERROR, kModule, "iperf3 can't be started: %s\n", strerror(errno));
        return;
    }
    // A simulated start has nothing to wait for.
    if (pid == ZK_SPAWN_SIMULATED) return;
    u64 waited = 0;
    while (ZK_SpawnAlive(pid)) {
        // At 100 ms per check, 600000 ms is 6000 checks before the tool is stopped.
        if (waited >= kTestRunLimitMs) {
            ZK_LOG(LOG_ERROR, kModule, "iperf3 still runs after %llu s, stopped\n",
                   (unsigned long long)(kTestRunLimitMs / 1000));
            ZK_SpawnStop(pid, 1000);
            return;
        }
        OS_SleepMs(kTestPollMs);
        waited += kTestPollMs;
    }
}

}  // namespace

// ---- interfaces ----

zkErrCode Net_GetInterfaceInfo()
{
    // The datagram socket only serves the interface ioctls; Fd closes it on every return.
    Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        ZK_LOG(LOG_ERROR, kModule, "Error: %s\n", strerror(errno));
        return ZK_ERR_FAILURE;
    }
    struct ifreq records[NET_INTERFACE_MAX];
    struct ifconf list;
    memset(records, 0, sizeof records);
    // ifc_len goes in as the buffer size and comes back as the bytes filled, so at most
    // NET_INTERFACE_MAX records are listed.
    list.ifc_len = sizeof records;
    list.ifc_req = records;
    if (ioctl(sock.get(), SIOCGIFCONF, &list) != 0) {
        ZK_LOG(LOG_ERROR, kModule, "Error: %s\n", strerror(errno));
        return ZK_ERR_FAILURE;
    }
    int count = list.ifc_len / (int)sizeof(struct ifreq);
    if (count > NET_INTERFACE_MAX) count = NET_INTERFACE_MAX;
    InterfaceEntry found[NET_INTERFACE_MAX];
    memset(found, 0, sizeof found);
    for (int i = count - 1; i >= 0; --i) {
        struct ifreq request;
        char name[IFNAMSIZ];
        // Copied and terminated, since a record's name may fill all IFNAMSIZ bytes.
        memcpy(name, records[i].ifr_name, IFNAMSIZ);
        name[IFNAMSIZ - 1] = '\0';
        setRequestName(&request, name);
        // One interface whose address cannot be read fails the whole refresh, and the old table
        // stays as it was.
        if (ioctl(sock.get(), SIOCGIFADDR, &request) != 0) {
            ZK_LOG(LOG_ERROR, kModule, "Error: %s\n", strerror(errno));
            return ZK_ERR_FAILURE;
        }
        struct sockaddr_in address;
        memcpy(&address, &request.ifr_addr, sizeof address);
        memcpy(found[i].name, name, IFNAMSIZ);
        found[i].address = ntohl(address.sin_addr.s_addr);
    }
    // The new table is copied in under the lock only after every address is read, so readers never
    // see it half filled.
    std::lock_guard<std::mutex> lock(s_tableMutex);
    memcpy(s_interfaces, found, sizeof found);
    s_interfaceNum = count;
    return ZK_SUCCESS;
}

int Net_FindInterface(const char *eth_name)
{
    if (eth_name == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Error: param = NULL\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(s_tableMutex);
    return findLocked(eth_name);
}

zkErrCode Net_GetIpAddr(const char *eth_name, u32 *ip)
{
    if (eth_name == nullptr || ip == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Error: param = NULL\n");
        return ZK_ERR_PARAMS;
    }
    // The table is refreshed on each call; a failed refresh is ignored and the previous table is
    // searched.
    Net_GetInterfaceInfo();
    std::lock_guard<std::mutex> lock(s_tableMutex);
    int index = findLocked(eth_name);
    if (index < 0) {
        ZK_LOG(LOG_ERROR, kModule, "Error: Can't find %s\n", eth_name);
        return ZK_ERR_FAILURE;
    }
    *ip = s_interfaces[index].address;
    return ZK_SUCCESS;
}

zkErrCode Net_GetIpAddrStr(const char *eth_name, char *ip_buf, u32 buf_size)
{
    if (eth_name == nullptr || ip_buf == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Error: param = NULL\n");
        return ZK_ERR_PARAMS;
    }
    u32 address = 0;
    zkErrCode err = Net_GetIpAddr(eth_name, &address);
    if (err != ZK_SUCCESS) return err;
    // buf_size is checked only after the lookup, so a zero size still refreshes the table.
    if (buf_size == 0) return ZK_ERR_PARAMS;
    // snprintf cuts the text to buf_size − 1 characters.
    snprintf(ip_buf, buf_size, "%s", dotted(address).c_str());
    ZK_LOG(LOG_INFO, kModule, "%s : %s\n", eth_name, ip_buf);
    return ZK_SUCCESS;
}

// ---- settings through the shell ----

zkErrCode Net_SetIpAddr(const char *eth_name, const char *ip_buf, u32 buf_size)
{
    (void)buf_size;
    if (eth_name == nullptr || ip_buf == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Error: param = NULL\n");
        return ZK_ERR_PARAMS;
    }
    char command[200];
    // The interface is taken down, given the address and brought up again. The shell results are
    // not checked, so success follows whenever both names are given.
    snprintf(command, sizeof command, "ifconfig %s down", eth_name);
    ZK_Shell(command);
    snprintf(command, sizeof command, "ifconfig %s %s", eth_name, ip_buf);
    ZK_Shell(command);
    snprintf(command, sizeof command, "ifconfig %s up", eth_name);
    ZK_Shell(command);
    return ZK_SUCCESS;
}

zkErrCode Net_SetMacAddr(const char *eth_name, const u8 *mac_buf, u32 buf_size)
{
    (void)buf_size;
    if (eth_name == nullptr || mac_buf == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Error: param = NULL\n");
        return ZK_ERR_FAILURE;
    }
    char command[200];
    snprintf(command, sizeof command, "ifconfig %s down", eth_name);
    ZK_Shell(command);
    snprintf(command, sizeof command, "ifconfig %s hw ether %02x:%02x:%02x:%02x:%02x:%02x", eth_name, mac_buf[0],
             mac_buf[1], mac_buf[2], mac_buf[3], mac_buf[4], mac_buf[5]);
    ZK_Shell(command);
    snprintf(command, sizeof command, "ifconfig %s up", eth_name);
    ZK_Shell(command);
    return ZK_SUCCESS;
}

zkErrCode Net_GetIpAddrWithDHCP(const char *eth_name)
{
    if (eth_name == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Error: param = NULL\n");
        return ZK_ERR_PARAMS;
    }
    char command[128];
    // udhcpc's -t 5 sends up to five discover packets and -n exits when no lease comes; the
    // outcome is not checked.
    snprintf(command, sizeof command, "udhcpc -t 5 -n -i %s", eth_name);
    ZK_Shell(command);
    return ZK_SUCCESS;
}

// ---- socket options and interface queries ----

zkErrCode Net_BindInterface(const int *sockfd, const char *eth_name)
{
    if (sockfd == nullptr || eth_name == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Error: param = NULL\n");
        return ZK_ERR_PARAMS;
    }
    struct ifreq request;
    setRequestName(&request, eth_name);
    // Binds the socket to the named interface, cut to 15 characters by setRequestName.
    if (setsockopt(*sockfd, SOL_SOCKET, SO_BINDTODEVICE, &request, sizeof request) != 0) {
        ZK_LOG(LOG_ERROR, kModule, "Error: call setsockopt:%s\n", strerror(errno));
        return ZK_ERR_FAILURE;
    }
    return ZK_SUCCESS;
}

zkErrCode Net_GetLocalNetMask(const char *eth_name, char *net_mask_str, u32 str_len)
{
    if (eth_name == nullptr || net_mask_str == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Error: param = NULL\n");
        return ZK_ERR_PARAMS;
    }
    // 16 bytes hold the longest dotted mask and its terminator.
    if (str_len < 16) {
        ZK_LOG(LOG_ERROR, kModule, "Error: str_len = %d\n", str_len);
        return ZK_ERR_PARAMS;
    }
    Fd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct ifreq request;
    setRequestName(&request, eth_name);
    // A failed socket and a failed ioctl both log errno and fail.
    if (sock.get() < 0 || ioctl(sock.get(), SIOCGIFNETMASK, &request) != 0) {
        ZK_LOG(LOG_ERROR, kModule, "Error: call socket:%s\n", strerror(errno));
        return ZK_ERR_FAILURE;
    }
    struct sockaddr_in mask;
    memcpy(&mask, &request.ifr_netmask, sizeof mask);
    snprintf(net_mask_str, str_len, "%s", dotted(ntohl(mask.sin_addr.s_addr)).c_str());
    printf("local netmask:%s\n", net_mask_str);
    return ZK_SUCCESS;
}

zkErrCode Net_GetLocalMac(const char *eth_name, u8 *mac_addr, u32 str_len)
{
    if (eth_name == nullptr || mac_addr == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Error: param = NULL\n");
        return ZK_ERR_PARAMS;
    }
    if (str_len < 6) {
        ZK_LOG(LOG_ERROR, kModule, "Error: str_len= %d\n\n", str_len);
        return ZK_ERR_PARAMS;
    }
    Fd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct ifreq request;
    setRequestName(&request, eth_name);
    if (sock.get() < 0 || ioctl(sock.get(), SIOCGIFHWADDR, &request) != 0) {
        ZK_LOG(LOG_ERROR, kModule, "Error: call socket:%s\n", strerror(errno));
        return ZK_ERR_FAILURE;
    }
    // The hardware-address field holds 14 bytes; nothing beyond it is copied.
    u32 n = str_len < sizeof request.ifr_hwaddr.sa_data ? str_len : (u32)sizeof request.ifr_hwaddr.sa_data;
    memcpy(mac_addr, request.ifr_hwaddr.sa_data, n);
    return ZK_SUCCESS;
}

zkErrCode Net_GetGateWay(char *gateway_str, u32 str_len)
{
    if (gateway_str == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Error: param = NULL\n");
        return ZK_ERR_PARAMS;
    }
    if (str_len < 16) {
        ZK_LOG(LOG_ERROR, kModule, "Error: str_len = %d\n", str_len);
        return ZK_ERR_PARAMS;
    }
    FILE *routes = ZK_ShellOpen("ip route");
    if (routes == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Error: call popen:%s\n", strerror(errno));
        return ZK_ERR_FAILURE;
    }
    // Without a default route the answer is an empty text.
    gateway_str[0] = '\0';
    char line[512];
    while (fgets(line, sizeof line, routes) != nullptr) {
        const char *p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (strncmp(p, "default", 7) != 0) continue;
        char gateway[64] = {0};
        if (sscanf(p, "%*s%*s%63s", gateway) == 1) snprintf(gateway_str, str_len, "%s", gateway);
        break;
    }
    ZK_ShellClose(routes);
    return ZK_SUCCESS;
}

int Net_PhyisLinkup(const char *netcardName)
{
    if (netcardName == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Input params is invalid\n\n");
        return 0;
    }
    char path[128];
    // The kernel's operstate decides. "up" in any case gives 1; anything else, or an unreadable
    // file, gives 0.
    snprintf(path, sizeof path, "/sys/class/net/%s/operstate", netcardName);
    FILE *f = fopen(ZK_Path(path).c_str(), "re");
    if (f == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "file %s can't open!\n\n", path);
        return 0;
    }
    char state[100] = {0};
    bool read = fgets(state, sizeof state, f) != nullptr;
    fclose(f);
    if (read && strncasecmp(state, "up", 2) == 0) {
        ZK_LOG(LOG_DEBUG, kModule, "netcard %s is up!\n\n", netcardName);
        return 1;
    }
    ZK_LOG(LOG_DEBUG, kModule, "netcard %s is down!\n", netcardName);
    return 0;
}

// ---- probes ----

zkErrCode Net_connect_timeout(const char *host, u16 port, u32 timeout)
{
    if (host == nullptr) return ZK_ERR_PARAMS;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    bool reachable = false;
    // Host text that is not dotted IPv4, or a process outside the card's namespace, counts as
    // unreachable.
    if (inet_pton(AF_INET, host, &address.sin_addr) == 1 && networkAllowed("connect")) {
        Fd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Non-blocking mode lets connect return at once, so the wait below can be bounded.
        int flags = sock.get() >= 0 ? fcntl(sock.get(), F_GETFL) : -1;
        if (sock.get() < 0) {
            ZK_LOG(LOG_ERROR, kModule, "socket error: %s\n", strerror(errno));
        } else if (flags < 0) {
            ZK_LOG(LOG_ERROR, kModule, "fcntl( F_GETFL ) error\n");
        } else if (fcntl(sock.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
            ZK_LOG(LOG_ERROR, kModule, "fcntl( F_SETFL ) error\n");
        } else {
            bool connected = connect(sock.get(), (const struct sockaddr *)&address, sizeof address) == 0;
            if (!connected && errno != EINPROGRESS) {
                ZK_LOG(LOG_ERROR, kModule, "connect error\n");
            } else {
                bool settled = connected;
                if (!connected) {
                    struct pollfd p = {sock.get(), POLLIN | POLLOUT, 0};
                    // timeout is in seconds, scaled and rounded up to milliseconds: 3 s unscaled
                    // waits 3000 ms, and 0 waits without limit.
                    int waitMs = timeout == 0 ? -1 : (int)((ZK_ScaleUs((u64)timeout * 1000000) + 999) / 1000);
                    int n;
                    while ((n = poll(&p, 1, waitMs)) < 0 && errno == EINTR) {}
                    // n == 0 is the time-out. Readiness alone is not success; SO_ERROR decides
                    // below.
                    settled = n > 0;
                }
                int pending = 0;
                socklen_t len = sizeof pending;
                bool clean = settled && getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &pending, &len) == 0 &&
                             pending == 0;
                // Blocking mode is restored; failing that also counts as unreachable.
                reachable = clean && fcntl(sock.get(), F_SETFL, flags) == 0;
            }
        }
    }
    if (reachable) return ZK_SUCCESS;
    ZK_LOG(LOG_ERROR, kModule, "Host [%s] Port [%d]  connect failure!\n", host, port);
    return ZK_ERR_FAILURE;
}

zkErrCode Net_PingIP(const char *ips, u32 timeout)
{
    if (ips == nullptr) return ZK_ERR_PARAMS;
    struct sockaddr_in target;
    memset(&target, 0, sizeof target);
    target.sin_family = AF_INET;
    if (inet_pton(AF_INET, ips, &target.sin_addr) != 1 || !networkAllowed("ping")) {
        ZK_LOG(LOG_ERROR, kModule, "ip:%s,socket PE_ERR_FAILURE\n\n", ips);
        return ZK_ERR_FAILURE;
    }
    Fd sock(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (sock.get() < 0) {
        ZK_LOG(LOG_ERROR, kModule, "ip:%s,socket PE_ERR_FAILURE\n\n", ips);
        return ZK_ERR_FAILURE;
    }
    // timeout is in milliseconds here, so Net_Ping's 2000 gives 2 s before scaling.
    const u64 limitUs = ZK_ScaleUs((u64)timeout * 1000);
    struct timeval receiveLimit;
    receiveLimit.tv_sec = (time_t)(limitUs / 1000000);
    receiveLimit.tv_usec = (suseconds_t)(limitUs % 1000000);
    if (setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &receiveLimit, sizeof receiveLimit) != 0) {
        ZK_LOG(LOG_ERROR, kModule, "ip:%s,setsockopt PE_ERR_FAILURE\n\n", ips);
        return ZK_ERR_FAILURE;
    }
    // The low 16 bits of the pid tag the request, so replies to other processes' pings are told
    // apart.
    const u16 identifier = (u16)(getpid() & 0xFFFF);
    u8 request[kEchoLen];
    buildEchoRequest(request, identifier);
    if (sendto(sock.get(), request, sizeof request, MSG_NOSIGNAL, (const struct sockaddr *)&target, sizeof target) !=
        (ssize_t)sizeof request) {
        ZK_LOG(LOG_ERROR, kModule, "ip:%s,sendto PE_ERR_FAILURE\n\n", ips);
        return ZK_ERR_FAILURE;
    }
    // One deadline covers every packet read, so unrelated traffic cannot stretch the wait.
    const u64 deadline = OS_MonotonicUs() + limitUs;
    for (;;) {
        u64 now = OS_MonotonicUs();
        int waitMs = now >= deadline ? 0 : (int)((deadline - now + 999) / 1000);
        struct pollfd p = {sock.get(), POLLIN, 0};
        // A passed deadline skips poll and counts as a time-out.
        int n = waitMs > 0 ? poll(&p, 1, waitMs) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ZK_LOG(LOG_ERROR, kModule, "ip:%s,Time out PE_ERR_FAILURE\n\n", ips);
            return ZK_ERR_FAILURE;
        }
        u8 packet[kIcmpRecvLen];
        struct sockaddr_in from;
        socklen_t fromLen = sizeof from;
        ssize_t got = recvfrom(sock.get(), packet, sizeof packet, MSG_DONTWAIT, (struct sockaddr *)&from, &fromLen);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            ZK_LOG(LOG_ERROR, kModule, "ip:%s,recvfrom PE_ERR_FAILURE\n\n", ips);
            return ZK_ERR_FAILURE;
        }
        // Everything else this raw socket sees (other hosts, other
        // programs' probes, our own request) is passed over until the
        // time is up.
        if (from.sin_addr.s_addr != target.sin_addr.s_addr || got < 1) continue;
        // A raw ICMP socket delivers the IP header too. Its length is the low nibble in 32-bit
        // words: 0x45 gives 20 bytes.
        size_t headerLen = (size_t)(packet[0] & 0x0F) * 4;
        // The 8-byte ICMP header must be complete before its type and identifier are read.
        if ((size_t)got < headerLen + 8) continue;
        const u8 *icmp = packet + headerLen;
        u16 echoedId;
        memcpy(&echoedId, icmp + 4, sizeof echoedId);
        if (icmp[0] == kIcmpEchoReply && echoedId == identifier) return ZK_SUCCESS;
    }
}

zkErrCode Net_Ping(const char *pu8IP)
{
    if (pu8IP == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Input parameter is Error\n\n");
        return ZK_ERR_PARAMS;
    }
    u32 answered = 0;
    for (u32 probe = 0; probe < kPingProbes; ++probe) {
        // A failed probe resets the count, so success needs two answered probes in a row within
        // six. Fail, ok, ok stops after three probes; ok, fail, ok, fail, ok, fail fails.
        answered = Net_PingIP(pu8IP, kPingProbeMs) == ZK_SUCCESS ? answered + 1 : 0;
        if (answered == kPingAnsweredInARow) return ZK_SUCCESS;
    }
    return ZK_ERR_FAILURE;
}

// ---- network test ----

zkErrCode NetWorkQualityTest(const char *pu8Command)
{
    // A null command, or one of only blanks, is refused.
    std::vector<std::string> words = pu8Command != nullptr ? wordsOf(pu8Command) : std::vector<std::string>();
    if (words.empty()) {
        ZK_LOG(LOG_ERROR, kModule, "[NetWorkQualityTest] error input\n");
        return ZK_ERR_PARAMS;
    }
    // The back board's first word names the tool; the card always starts
    // its own iperf3, with the remaining words as they are.
    const std::vector<std::string> options(words.begin() + 1, words.end());
    // One word the client table does not allow refuses the whole line; at most 64 of its
    // characters are logged.
    const std::string refused = refusedTestWord(options);
    if (!refused.empty()) {
        ZK_LOG(LOG_ERROR, kModule, "[NetWorkQualityTest] option refused: %.64s\n", refused.c_str());
        ZK_LOG(LOG_ERROR, kModule, "[NetWorkQualityTest] error input\n");
        return ZK_ERR_PARAMS;
    }
    // The line is never run bare: the three runs add -R, -u, and both.
    static const TestRun kRuns[] = {
        {" -R", "TCP Uplink"},
        {" -u", "UDP Downlink"},
        {" -u -R", "UDP Uplink"},
    };
    for (const TestRun &run : kRuns) {
        const std::string line = std::string(pu8Command) + run.suffix;
        // The limit applies to the received line plus the suffix. A line that is too long skips
        // only that run, and success is still returned.
        if (line.size() >= kTestLineMax) {
            ZK_LOG(LOG_ERROR, kModule, "[NetWorkQualityTest] command too long (%zu characters)\n", line.size());
            continue;
        }
        ZK_LOG(LOG_INFO, kModule, "%s test command:%s\n", run.name, line.c_str());
        // The line's first word is replaced by the tool's name; the checked options follow, then
        // the run's suffix words.
        std::vector<std::string> argv = {"iperf3"};
        argv.insert(argv.end(), options.begin(), options.end());
        for (const std::string &word : wordsOf(run.suffix)) argv.push_back(word);
        // Runs go one after another, and each can hold this thread up to the run limit.
        runTest(argv);
    }
    return ZK_SUCCESS;
}
