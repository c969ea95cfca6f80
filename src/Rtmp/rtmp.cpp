/*
 * Builds, starts and watches one external RTMP push process for each of the two channels.
 * zkRtmp_BuildPushCommand checks the Rtmp_Params fields and turns them into an argument vector.
 * zkRtmp_OpenLiveStream spawns the process and records its id in s_push under that channel's
 * mutex, and close and liveness queries go through pushAlive under the same mutex. Each
 * supervision thread runs once a second: when g_isResetRtmp is 1 it closes the old push, checks
 * that the server accepts TCP, and opens a new one; a push found dead sets the flag again, so the
 * next pass restarts it. s_zkRtmpMutex serialises the librtmp probe.
 */
#include "Rtmp/rtmp.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <librtmp/rtmp.h>

#include <mutex>

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Encoder/encode/encode.h"
#include "OS/os.h"
#include "OS/zk_platform.h"

#define RTMP_MODULE "SYS"

std::atomic<u8> g_isResetRtmp[2];

namespace {

const int kChannels = 2;
const u32 kHdmiBoard = 1;
const char *const kProgram[kChannels] = {"ffmpeg0", "ffmpeg1"};
const char kInputGroup[] = "udp://227.10.20.31";
const u16 kInputPortBase = 1234;
const u32 kConnectTimeoutMs = 2000;
const u32 kStopGraceMs = 2000;
const int kProbeBufferMs = 300;
const u32 kMaxHostLen = 253;

// The module mutex: the librtmp probe resolves names with calls that are
// not thread-safe.
std::mutex s_zkRtmpMutex;

// The push of each channel, known by its process id. A push that the host
// build only journalled counts as running until it is closed.
struct Push {
    std::mutex mutex;
    pid_t pid = -1;
    // Set instead of pid when ZK_Spawn returns ZK_SPAWN_SIMULATED. pushAlive then reports the push
    // as running without checking any process.
    bool simulated = false;
};
Push s_push[kChannels];

// ---- what the settings may hold ----

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// strchr also finds the terminator when it is asked for '\0', hence the explicit check.
bool isSubDelim(char c) { return strchr("!$&'()*+,;=", c) != nullptr && c != '\0'; }

// Every character of `text` is unreserved, a %XX escape, or in `extra`.
bool holdsOnly(const std::string &text, const char *extra, bool subDelims)
{
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (isUnreserved(c)) continue;
        if (c == '%') {
            // A '%' must be followed by two hex digits inside the text. "a%2F" passes, while "a%2"
            // and "a%G1" fail.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (subDelims && isSubDelim(c)) continue;
        // An embedded NUL in the std::string would otherwise match the terminator of `extra`.
        if (c != '\0' && strchr(extra, c) != nullptr) continue;
        return false;
    }
    return true;
}

bool isHostName(const std::string &host)
{
    if (host.empty() || host.size() > kMaxHostLen || host.front() == '.' || host.front() == '-') return false;
    for (char c : host)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    return true;
}

// An application path: unreserved characters and single slashes between
// non-empty segments, none of them "." or "..".
bool isApplication(const std::string &app)
{
    // For example, "live/ch1" passes. "live//x", "live/" (empty last segment) and "a/../b" fail.
    if (app.empty() || !holdsOnly(app, "/", false)) return false;
    size_t start = 0;
    for (;;) {
        size_t slash = app.find('/', start);
        std::string segment = app.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// A text field as a string; false when it holds no terminator.
bool fieldText(const u8 *field, size_t size, std::string *out)
{
    size_t n = strnlen(reinterpret_cast<const char *>(field), size);
    // strnlen returns `size` when the field has no NUL within it.
    if (n >= size) return false;
    out->assign(reinterpret_cast<const char *>(field), n);
    return true;
}

// The parts of "protocol://host/application".
struct ServerUrl {
    std::string protocol;
    std::string host;
    std::string application;
};

// Splits the URL as "%[^:]://%[^/]/%s" does, without its unbounded copies.
bool splitUrl(const std::string &url, ServerUrl *parts, bool needApplication)
{
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || url.compare(colon, 3, "://") != 0) return false;
    parts->protocol = url.substr(0, colon);
    size_t hostStart = colon + 3;
    size_t slash = url.find('/', hostStart);
    parts->host = url.substr(hostStart, slash == std::string::npos ? std::string::npos : slash - hostStart);
    if (parts->host.empty()) return false;
    parts->application = slash == std::string::npos ? std::string() : url.substr(slash + 1);
    return !needApplication || !parts->application.empty();
}

// This is a prefix test, so "rtmps" and "rtmpt" pass, and anything shorter than four characters
// fails.
bool isRtmpProtocol(const std::string &protocol) { return protocol.compare(0, 4, "rtmp") == 0; }

// Stand-in for the credentials in log lines.
const char kHidden[] = "******";

std::string joined(const std::vector<std::string> &argv)
{
    std::string line;
    // The words are joined with single spaces. The result is used both to measure the command
    // against ZK_RTMP_MAX_COMMAND_LEN and for the log line.
    for (const std::string &word : argv) line += (line.empty() ? "" : " ") + word;
    return line;
}

// The caller holds the channel's mutex. A dead process also clears the stored id, so later calls
// neither stop nor query it.
bool pushAlive(int ch)
{
    Push &push = s_push[ch];
    if (push.simulated) return true;
    if (push.pid <= 0) return false;
    if (ZK_SpawnAlive(push.pid)) return true;
    push.pid = -1;  // reaped: the id is no longer ours
    return false;
}

// TCP connect to one address within the time limit.
bool connectWithin(const struct addrinfo *ai, u32 timeoutMs)
{
    // The socket is non-blocking, so connect returns EINPROGRESS at once, and the wait is bounded
    // by poll.
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) return false;
    bool ok = false;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        struct pollfd p = {fd, POLLOUT, 0};
        // The limit goes through ZK_ScaleUs in microseconds and back to poll's milliseconds; for
        // example, 2000 ms is passed in as 2,000,000. A signal restarts poll with the full wait.
        int waitMs = (int)(ZK_ScaleUs((u64)timeoutMs * 1000) / 1000);
        int r;
        while ((r = poll(&p, 1, waitMs)) < 0 && errno == EINTR) {}
        int err = 0;
        socklen_t len = sizeof err;
        // Writability alone is not success: SO_ERROR tells whether the connection was accepted or
        // refused. A poll timeout (r == 0) counts as a failure. The socket is closed either way,
        // because this is only a probe.
        ok = r == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    close(fd);
    return ok;
}

}  // namespace

int zkRtmp_SetRtmpReset(int channel, u8 isReset)
{
    // Any other channel is ignored, but its number is still returned.
    if (channel == 0 || channel == 1) g_isResetRtmp[channel] = isReset;
    return channel;
}

void zkRtmp_MutexLock() { s_zkRtmpMutex.lock(); }
void zkRtmp_MutexUnlock() { s_zkRtmpMutex.unlock(); }

int zkRtmp_BuildPushCommand(u8 channel, const Rtmp_Params *params, std::vector<std::string> *argv)
{
    if (channel >= kChannels || params == nullptr || argv == nullptr) {
        ZK_LOG(LOG_ERROR, RTMP_MODULE, "Input Parameter is ERROR\n");
        return 1;
    }
    std::string url, stream;
    ServerUrl server;
    if (!fieldText(params->u8FMSURL[channel], RTMP_URL_LEN, &url) || !splitUrl(url, &server, true) ||
        !holdsOnly(server.protocol, "", false) || !isHostName(server.host) || !isApplication(server.application)) {
        ZK_LOG(LOG_ERROR, RTMP_MODULE, "channel = %d server URL refused\n", channel);
        return ZK_RTMP_ERR_URL;
    }
    if (!fieldText(params->u8StreamName[channel], RTMP_URL_LEN, &stream) || stream.empty() ||
        !holdsOnly(stream, "?=&", false)) {
        ZK_LOG(LOG_ERROR, RTMP_MODULE, "channel = %d stream name refused\n", channel);
        return ZK_RTMP_ERR_URL;
    }
    const unsigned port = params->u16Port[channel];
    if (port == 0) {
        ZK_LOG(LOG_ERROR, RTMP_MODULE, "channel = %d port 0 refused\n", channel);
        return ZK_RTMP_ERR_URL;
    }
    std::string target = "rtmp://";
    if (params->u8Encryt[channel]) {
        std::string user, password;
        bool terminated = fieldText(params->u8UserName[channel], RTMP_USER_LEN, &user) &&
                          fieldText(params->u8Password[channel], RTMP_USER_LEN, &password);
        if (!terminated || user.size() < ZK_RTMP_MIN_CREDENTIAL_LEN || password.size() < ZK_RTMP_MIN_CREDENTIAL_LEN) {
            ZK_LOG(LOG_ERROR, RTMP_MODULE, "channel = %d usename and password is less than the min len %d\n", channel,
                   ZK_RTMP_MIN_CREDENTIAL_LEN);
            return ZK_RTMP_ERR_ENCRYPT;
        }
        // A user name ends at ':', and neither may hold '@', '/' or a blank.
        if (!holdsOnly(user, "", true) || !holdsOnly(password, ":", true)) {
            ZK_LOG(LOG_ERROR, RTMP_MODULE, "channel = %d user name or password refused\n", channel);
            return ZK_RTMP_ERR_ENCRYPT;
        }
        target += user + ":" + password + "@";
    }
    target += server.host + ":" + std::to_string(port) + "/" + server.application + "/" + stream;
    if (target.size() >= ZK_RTMP_MAX_COMMAND_LEN) {
        ZK_LOG(LOG_ERROR, RTMP_MODULE, "channel = %d push target is %zu bytes, at most %d\n", channel, target.size(),
               ZK_RTMP_MAX_COMMAND_LEN - 1);
        return ZK_RTMP_ERR_URL;
    }
    std::vector<std::string> words = {kProgram[channel],
                                      "-reuse",
                                      "1",
                                      "-i",
                                      std::string(kInputGroup) + ":" + std::to_string(kInputPortBase + channel) +
                                          "?fifo_size=80000",
                                      "-c",
                                      "copy",
                                      "-bsf:a",
                                      "aac_adtstoasc",
                                      "-flvflags",
                                      "aac_seq_header_detect",
                                      "-f",
                                      "flv",
                                      target};
    // The target alone fits, but the whole command must also stay under the limit, because the
    // fixed words and the input URL add to its length.
    if (joined(words).size() >= ZK_RTMP_MAX_COMMAND_LEN) {
        ZK_LOG(LOG_ERROR, RTMP_MODULE, "channel = %d command is too long\n", channel);
        return ZK_RTMP_ERR_URL;
    }
    *argv = std::move(words);
    return ZK_RTMP_SUCESS;
}

int zkRtmp_OpenLiveStream(u8 channel, const Rtmp_Params *params)
{
    std::vector<std::string> argv;
    int rc = zkRtmp_BuildPushCommand(channel, params, &argv);
    if (rc != ZK_RTMP_SUCESS) return rc;
    std::vector<std::string> shown = argv;
    if (params->u8Encryt[channel]) {
        std::string &target = shown.back();
        size_t at = target.rfind('@');
        if (at != std::string::npos) target = "rtmp://" + std::string(kHidden) + target.substr(at);
    }
    std::string line = joined(shown);
    ZK_LOG(LOG_DEBUG, RTMP_MODULE, "channel = %d commandlen = %d command %s\n", channel, (int)joined(argv).size(),
           line.c_str());
    Push &push = s_push[channel];
    std::lock_guard<std::mutex> lock(push.mutex);
    // Callers close any running push first: the stored id is replaced here, and the earlier
    // process would no longer be tracked.
    pid_t pid = ZK_Spawn(argv);
    if (pid < 0) {
        ZK_LOG(LOG_ERROR, RTMP_MODULE, "channel = %d %s could not be started (errno %d)\n", channel,
               kProgram[channel], errno);
        return 1;
    }
    push.pid = pid == ZK_SPAWN_SIMULATED ? -1 : pid;
    push.simulated = pid == ZK_SPAWN_SIMULATED;
    return ZK_RTMP_SUCESS;
}

int zkRtmp_CloseLiveStream(u8 channel)
{
    if (channel >= kChannels) return 0;
    Push &push = s_push[channel];
    std::lock_guard<std::mutex> lock(push.mutex);
    if (!pushAlive(channel)) return 0;
    ZK_LOG(LOG_INFO, RTMP_MODULE, "u8Channel = %d Rtmp Server is Exist, Need to Killall\n", channel);
    // A simulated push has no process to stop and is only cleared. A real one gets kStopGraceMs
    // (2000 ms) through ZK_SpawnStop.
    if (push.pid > 0) ZK_SpawnStop(push.pid, kStopGraceMs);
    push.pid = -1;
    push.simulated = false;
    return 0;
}

int zkRtmp_isActiveRtmpProgram(u8 channel)
{
    if (channel >= kChannels) return ZK_RTMP_CLOSE;
    std::lock_guard<std::mutex> lock(s_push[channel].mutex);
    return pushAlive(channel) ? ZK_RTMP_START : ZK_RTMP_CLOSE;
}

int zkRtmp_CheckHostService2(const char *url, u16 port)
{
    if (url == nullptr) {
        ZK_LOG(LOG_ERROR, RTMP_MODULE, "Input parameters is NULL!\n");
        return 2;
    }
    ServerUrl server;
    // At most RTMP_URL_LEN characters are read, so an unterminated field is bounded. Here the
    // application part is optional.
    std::string text(url, strnlen(url, RTMP_URL_LEN));
    if (!splitUrl(text, &server, false) || !isRtmpProtocol(server.protocol)) {
        // When the split fails, the protocol may still be empty in this message.
        ZK_LOG(LOG_ERROR, RTMP_MODULE, "Protocol is not correct [%s]!\n", server.protocol.c_str());
        return 2;
    }
    // The card's servers are on the card's own network; the host build
    // reaches them only from the card's namespace.
    if (!ZK_NetIsPrivate()) {
        ZK_LOG(LOG_ERROR, RTMP_MODULE, "Connect failure!\n");
        return 1;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *found = nullptr;
    std::string service = std::to_string(port);
    // The port is passed as the service string, so every address returned already carries it.
    if (getaddrinfo(server.host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        ZK_LOG(LOG_ERROR, RTMP_MODULE, " gethostbyname error for host:%s\n", server.host.c_str());
        return 1;
    }
    if (found->ai_canonname != nullptr) ZK_LOG(LOG_DEBUG, RTMP_MODULE, "official hostname:%s\n", found->ai_canonname);
    bool connected = false;
    // The addresses are tried in order until one connects, and each gets up to 2 s. Families other
    // than IPv4 and IPv6 are skipped.
    for (const struct addrinfo *ai = found; ai != nullptr && !connected; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) {
            ZK_LOG(LOG_ERROR, RTMP_MODULE, "unknown address type\n");
            continue;
        }
        connected = connectWithin(ai, kConnectTimeoutMs);
    }
    freeaddrinfo(found);
    if (connected) {
        ZK_LOG(LOG_DEBUG, RTMP_MODULE, "Connect success!\n");
        return 0;
    }
    ZK_LOG(LOG_ERROR, RTMP_MODULE, "Connect failure!\n");
    return 1;
}

int zkRtmp_CheckHostService(const char *url, const char *streamName)
{
    if (url == nullptr || streamName == nullptr) return 2;
    if (!ZK_NetIsPrivate()) return 1;
    std::string full = std::string(url, strnlen(url, RTMP_URL_LEN)) + "/" +
                       std::string(streamName, strnlen(streamName, RTMP_URL_LEN));
    // RTMP_SetupURL takes a non-const char pointer, so it gets a writable, terminated copy. The
    // copy is declared before the RTMP object, so it lives until after RTMP_Free.
    std::vector<char> text(full.begin(), full.end());
    text.push_back('\0');
    std::lock_guard<std::mutex> lock(s_zkRtmpMutex);
    RTMP *rtmp = RTMP_Alloc();
    if (rtmp == nullptr) return 2;
    RTMP_Init(rtmp);
    int rc = 2;
    if (RTMP_SetupURL(rtmp, text.data())) {
        // Connects as a publisher, the way the push does, and closes again at once; RTMP_Connect's
        // result alone decides between 0 and 1.
        RTMP_EnableWrite(rtmp);
        RTMP_SetBufferMS(rtmp, kProbeBufferMs);
        rc = RTMP_Connect(rtmp, nullptr) ? 0 : 1;
        RTMP_Close(rtmp);
    }
    RTMP_Free(rtmp);
    return rc;
}

void *zkRtmp_OutputTaskStart(void *argument)
{
    const intptr_t value = reinterpret_cast<intptr_t>(argument);
    if (value < 0 || value >= kChannels) {
        ZK_LOG(LOG_ERROR, RTMP_MODULE, "u8Channel = %d Parameter is Error\n", (int)value);
        return nullptr;
    }
    const u8 ch = (u8)value;
    // The sleep sits in the loop's increment, so every `continue` also waits one second before the
    // next pass.
    for (;; OS_Sleep(1)) {
        // The parameters are read afresh on each pass, so saved changes take effect at the next
        // restart. An unterminated field leaves its string empty.
        const Rtmp_Params *params = Parameter_GetRtmpParamsHandle();
        Rtmp_Status *status = Parameter_GetRtmpStatusHandle();
        std::string url, stream;
        fieldText(params->u8FMSURL[ch], RTMP_URL_LEN, &url);
        fieldText(params->u8StreamName[ch], RTMP_URL_LEN, &stream);
        snprintf(reinterpret_cast<char *>(status->u8RtmpUrl[ch]), RTMP_URL_LEN, "%s/%s", url.c_str(), stream.c_str());
        const bool on = params->u8Enable[ch] != 0;

        // The flag starts at 0 (static storage). A channel that is switched on therefore gets its
        // first push one pass later, after the liveness check below sets the flag.
        if (g_isResetRtmp[ch].load() == 1) {
            if (on) {
                // With no encoded rate, nothing is closed or started, and the flag stays set, so
                // the push starts on the first pass that sees a rate.
                if (Encode_GetChannelTotalRate(ch) == 0) {
                    ZK_LOG(LOG_DEBUG, RTMP_MODULE, "u8Channel = %d Total Bite is 0\n", ch);
                    status->u8RunState[ch] = 1;
                    continue;
                }
                zkRtmp_CloseLiveStream(ch);
                status->u8RunState[ch] = 1;
                // On a failed TCP check the old push is already closed and the flag stays 1, so
                // the check repeats every second.
                if (zkRtmp_CheckHostService2(url.c_str(), params->u16Port[ch]) != 0) {
                    ZK_LOG(LOG_ERROR, RTMP_MODULE, "channel = %d Connect RTMP server fail!\n", ch);
                    continue;
                }
                if (zkRtmp_OpenLiveStream(ch, params) != ZK_RTMP_SUCESS)
                    ZK_LOG(LOG_ERROR, RTMP_MODULE, "channel = %d Open Live Stream fail!\n", ch);
                else
                    g_isResetRtmp[ch] = 0;
            } else {
                // The flag is not cleared while the channel is off, so each pass closes again
                // (nothing happens once no push runs). Switching back on restarts the push on the
                // next pass.
                status->u8RunState[ch] = 1;
                zkRtmp_CloseLiveStream(ch);
            }
        }

        // u8RunState is 0 for a channel that is off or whose push runs, and 1 while a push is
        // wanted but not running.
        if (!on) {
            status->u8RunState[ch] = 0;
        } else if (zkRtmp_isActiveRtmpProgram(ch) != ZK_RTMP_START) {
            ZK_LOG(LOG_INFO, RTMP_MODULE, "channel = %d  Rtmp Process is not Exit, Need Reset rtmp\n", ch);
            g_isResetRtmp[ch] = 1;
            status->u8RunState[ch] = 1;
        } else {
            status->u8RunState[ch] = 0;
        }
    }
    return nullptr;
}

void zkRtmp_TaskStart()
{
    // A board of type 1 (kHdmiBoard) starts no RTMP threads.
    if (FPGA_GetBoardType() == kHdmiBoard) return;
    if (!Parameter_GetRtmpOutputFlag()) {
        ZK_LOG(LOG_INFO, RTMP_MODULE, "RTMP Output Flag is false\n");
        return;
    }
    for (intptr_t ch = 0; ch < kChannels; ++ch) {
        // The channel number itself is passed as the pointer value, which zkRtmp_OutputTaskStart
        // casts back and range-checks.
        Thread_NewDetach(zkRtmp_OutputTaskStart, reinterpret_cast<void *>(ch), "Rtmp Send Channel pthread", __FILE__,
                         __LINE__);
        ZK_LOG(LOG_INFO, RTMP_MODULE, "channel = %d rtmp pthread start\n", (int)ch);
    }
    OS_Sleep(3);
}
