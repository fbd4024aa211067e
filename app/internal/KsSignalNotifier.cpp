/*
 * The signal handler gets no object pointer, so it shares the pipe and the flag with the class at
 * file scope. Setup runs pipe, notifier, handlers; teardown starts with the handlers, so none
 * writes to a closed descriptor.
 */
#include "app/internal/KsSignalNotifier.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};
volatile std::sig_atomic_t pending = 0;

extern "C" void OnSignal(int)
{
    // Set before the write, so whoever the byte wakes already finds Pending() true.
    pending = 1;
    const char byte = 1;
    // Nothing to do when the pipe is full: one byte already waits to be read.
    [[maybe_unused]] ssize_t written = write(pipeFds[1], &byte, 1);
}

} // namespace

KsSignalNotifier::KsSignalNotifier(QObject* parent) : QObject(parent)
{
    // Without a pipe no handler is installed, and both signals keep their earlier disposition.
    if (pipe(pipeFds) != 0)
        return;
    for (int fd : pipeFds) {
        // Non-blocking, so a full pipe cannot hang the handler and Drain's loop ends once the pipe
        // is empty.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &KsSignalNotifier::Drain);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

KsSignalNotifier::~KsSignalNotifier()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    delete notifier;
    notifier = nullptr;
    for (int& fd : pipeFds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

bool KsSignalNotifier::Pending()
{
    return pending != 0;
}

void KsSignalNotifier::Drain()
{
    char bytes[64];
    // Empties the pipe first: three signals waiting together give one Interrupted.
    while (read(pipeFds[0], bytes, sizeof bytes) > 0) {
    }
    emit Interrupted();
}
