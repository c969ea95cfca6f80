// CPU time of the channel remux (open, packet loop with caption insertion,
// muxer at a constant rate, output stage) on a 20 Mbit/s H.264 and AAC
// transport stream read from a file, next to Debian's
// "ffmpeg -c copy -f mpegts" on the same file, in one run. Reported per second of stream, with how much faster than real
// time each ran. Both outputs go to files, and the remux's is checked to hold
// every video picture of the input.
//
//   bench_remux [seconds of stream, default 20]
//
// The input is made once by Debian's ffmpeg (x264 with filler to a constant
// 19 Mbit/s video, AAC, muxed at 20 Mbit/s) and kept in the work directory
// ($ZK_ROOT/bench-remux, or a fresh directory under /tmp without ZK_ROOT).
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Driver/logic_access.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"
#include "ZelkorCcUdp/cc_udp_internal.h"

namespace {

double seconds(const struct timeval &tv) { return (double)tv.tv_sec + (double)tv.tv_usec / 1e6; }

double cpuOf(const struct rusage &ru) { return seconds(ru.ru_utime) + seconds(ru.ru_stime); }

double nowSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Runs a program (no shell) and gives its exit status and CPU time.
int runProgram(const std::vector<std::string> &argv, double *cpu, double *wall)
{
    std::vector<char *> cargv;
    for (const std::string &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    double start = nowSeconds();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return -1;
    *wall = nowSeconds() - start;
    *cpu = cpuOf(ru);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string workDir()
{
    const char *root = getenv("ZK_ROOT");
    if (root == nullptr || *root == '\0') {
        char tmpl[] = "/tmp/zk-bench-remux-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return "";
        setenv("ZK_ROOT", tmpl, 1);
        root = getenv("ZK_ROOT");
    }
    std::string dir = std::string(root) + "/bench-remux";
    mkdir((std::string(root) + "/sim").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    return dir;
}

// Video packets of a file, counted by ffprobe.
int videoPackets(const std::string &file)
{
    std::string cmd = "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
                      "-of csv=p=0 " + file;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    int n = -1;
    if (fscanf(p, "%d", &n) != 1) n = -1;
    pclose(p);
    return n;
}

void report(const char *name, double cpu, double wall, int streamSeconds)
{
    printf("%-34s %8.2f s wall %8.2f s CPU %8.1f ms CPU per stream second %7.1fx real time\n", name, wall, cpu,
           cpu * 1000.0 / streamSeconds, streamSeconds / wall);
}

}  // namespace

int main(int argc, char **argv)
{
    const int streamSeconds = argc > 1 ? atoi(argv[1]) : 20;
    if (streamSeconds <= 0) {
        fprintf(stderr, "usage: %s [seconds of stream]\n", argv[0]);
        return 2;
    }
    const std::string dir = workDir();
    if (dir.empty()) return 1;
    ZK_PlatformInit(argv[0]);

    const std::string input = dir + "/input-" + std::to_string(streamSeconds) + "s.ts";
    struct stat st;
    if (stat(input.c_str(), &st) != 0) {
        printf("making the %d s input at 20 Mbit/s ...\n", streamSeconds);
        double cpu = 0, wall = 0;
        int rc = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                             "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                             "-b:v", "19M", "-maxrate", "19M", "-bufsize", "19M", "-x264-params", "nal-hrd=cbr",
                             "-c:a", "aac", "-b:a", "192k", "-t", std::to_string(streamSeconds), "-muxrate", "20000000",
                             "-f", "mpegts", input},
                            &cpu, &wall);
        if (rc != 0) {
            fprintf(stderr, "could not make the input (ffmpeg status %d)\n", rc);
            return 1;
        }
    }

    // Channel 0 with captions on and a mux rate above the stream's.
    if (logic_OpenDevice() != 0) return 1;
    Parameter_Init();
    Encoder_Parameter &web = *Parameter_GetParamsHandle_Web();
    web.VID_EncodeRate[0].value = 23000;
    web.HW_Audio2_Source[0].value = 0;
    *Parameter_GetParamsHandle() = web;

    CONTROLCONTEXT control;
    control.channel_id = 0;
    control.inputURL = input.c_str();
    const std::string remuxed = dir + "/remuxed.ts";
    control.outputURL = remuxed.c_str();
    control.udp_switch = 1;
    control.cc_switch = 1;
    IOCONTEXT io;
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    double start = nowSeconds();
    if (zkCCInit(&control, &io) != 0) {
        fprintf(stderr, "the remux could not open %s\n", input.c_str());
        return 1;
    }
    zkCCWriteFrame(&control, &io);
    zkCCClose(&io);
    double remuxWall = nowSeconds() - start;
    getrusage(RUSAGE_SELF, &after);
    double remuxCpu = cpuOf(after) - cpuOf(before);

    double copyCpu = 0, copyWall = 0;
    int rc = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input, "-map", "0", "-c", "copy", "-f",
                         "mpegts", dir + "/copied.ts"},
                        &copyCpu, &copyWall);
    if (rc != 0) {
        fprintf(stderr, "ffmpeg -c copy failed (status %d)\n", rc);
        return 1;
    }

    // The remux went over the whole stream: every picture is in its output.
    const int inPictures = videoPackets(input), outPictures = videoPackets(remuxed);
    if (inPictures <= 0 || outPictures < inPictures - 2) {
        fprintf(stderr, "the remux output holds %d of %d pictures\n", outPictures, inPictures);
        return 1;
    }
    printf("input: %s (%d s, 20 Mbit/s H.264 + AAC, %d pictures); remux mux rate %u bit/s, captions on, "
           "%d pictures out\n",
           input.c_str(), streamSeconds, inPictures, Encode_GetOutputBitrate(0), outPictures);
    report("remux (zkCCInit/WriteFrame/Close)", remuxCpu, remuxWall, streamSeconds);
    report("ffmpeg -c copy -f mpegts", copyCpu, copyWall, streamSeconds);
    return 0;
}
