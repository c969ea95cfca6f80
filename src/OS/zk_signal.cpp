#include "OS/zk_signal.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <mutex>

namespace {

constexpr int kSlots = 32;

// A slot is published by storing its callback last and withdrawn by clearing
// the callback first, so the handler never calls a half-written slot.
struct Slot {
    std::atomic<int> signo{0};
    std::atomic<void *> argument{nullptr};
    std::atomic<ZK_SignalCallback> callback{nullptr};
};

Slot s_slots[kSlots];
std::atomic<bool> s_installed[NSIG];
// What the signal did before the fan-out took it, given back when the last
// callback leaves.
struct sigaction s_before[NSIG];
// A handler another module installed over the fan-out, kept and called first.
struct sigaction s_adopted[NSIG];
std::atomic<bool> s_hasAdopted[NSIG];
std::mutex s_lock;  // registrations only; never taken by the handler

void fanOut(int signo, siginfo_t *info, void *context)
{
    int savedErrno = errno;
    if (s_hasAdopted[signo].load(std::memory_order_acquire)) {
        const struct sigaction &other = s_adopted[signo];
        if (other.sa_flags & SA_SIGINFO)
            other.sa_sigaction(signo, info, context);
        else if (other.sa_handler != SIG_IGN && other.sa_handler != SIG_DFL)
            other.sa_handler(signo);
    }
    for (Slot &slot : s_slots) {
        ZK_SignalCallback callback = slot.callback.load(std::memory_order_acquire);
        if (callback != nullptr && slot.signo.load(std::memory_order_relaxed) == signo)
            callback(signo, info, slot.argument.load(std::memory_order_relaxed));
    }
    errno = savedErrno;
}

int install(int signo)
{
    struct sigaction act;
    memset(&act, 0, sizeof act);
    sigemptyset(&act.sa_mask);
    act.sa_sigaction = fanOut;
    act.sa_flags = SA_RESTART | SA_SIGINFO;
    return sigaction(signo, &act, nullptr);
}

bool hasCallbacks(int signo)
{
    for (Slot &slot : s_slots)
        if (slot.callback.load() != nullptr && slot.signo.load() == signo) return true;
    return false;
}

}  // namespace

int ZK_SignalAdd(int signo, ZK_SignalCallback callback, void *argument)
{
    if (signo <= 0 || signo >= NSIG || callback == nullptr || signo == SIGKILL || signo == SIGSTOP) return -1;
    std::lock_guard<std::mutex> guard(s_lock);
    int id = -1;
    for (int i = 0; i < kSlots; ++i) {
        if (s_slots[i].callback.load() == nullptr) {
            id = i;
            break;
        }
    }
    if (id < 0) return -1;
    s_slots[id].signo.store(signo, std::memory_order_relaxed);
    s_slots[id].argument.store(argument, std::memory_order_relaxed);
    s_slots[id].callback.store(callback, std::memory_order_release);
    if (!s_installed[signo].load()) {
        sigaction(signo, nullptr, &s_before[signo]);
        if (install(signo) != 0) {
            s_slots[id].callback.store(nullptr);
            return -1;
        }
        s_installed[signo].store(true);
    }
    return id;
}

void ZK_SignalRemove(int id)
{
    if (id < 0 || id >= kSlots) return;
    std::lock_guard<std::mutex> guard(s_lock);
    int signo = s_slots[id].signo.load();
    s_slots[id].callback.store(nullptr, std::memory_order_release);
    // Nobody listens any more: the signal does again what it did before (or
    // what the module whose handler was adopted wants).
    if (signo > 0 && signo < NSIG && s_installed[signo].load() && !hasCallbacks(signo)) {
        bool adopted = s_hasAdopted[signo].exchange(false);
        sigaction(signo, adopted ? &s_adopted[signo] : &s_before[signo], nullptr);
        s_installed[signo].store(false);
    }
}

bool ZK_SignalReclaim(int signo)
{
    if (signo <= 0 || signo >= NSIG) return false;
    std::lock_guard<std::mutex> guard(s_lock);
    if (!s_installed[signo].load()) return false;
    struct sigaction now;
    if (sigaction(signo, nullptr, &now) != 0) return false;
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == fanOut) return false;
    bool foreign = (now.sa_flags & SA_SIGINFO) || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN);
    if (foreign) {
        // Withdrawn while it is rewritten, so the fan-out never calls half of it.
        s_hasAdopted[signo].store(false, std::memory_order_release);
        s_adopted[signo] = now;
        s_hasAdopted[signo].store(true, std::memory_order_release);
    }
    install(signo);
    return foreign;
}
