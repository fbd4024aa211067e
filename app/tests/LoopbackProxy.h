#pragma once

// A TCP relay on a loopback port of its own to one port of the program, through which a test
// client talks, so that the client can vanish as a real one does: its connection reset at
// once (a crashed client, a pulled cable on the client's own host), or gone silent with the
// connection left open (a host that went away without a word). Its connections to the program
// may come from another loopback address, as a client's on a host of its own. Only the relay's
// "LoopbackProxy" thread touches the sockets; Cut hands it the order.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class LoopbackProxy
{
public:
    enum class Vanish
    {
        Reset,
        Silent,
    };

    // from: the address (host order) in 127.0.0.0/8 that the program sees the client at.
    explicit LoopbackProxy(uint16_t targetPort, uint32_t from = INADDR_LOOPBACK)
        : target(targetPort), from(from)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof(address);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        port = ntohs(address.sin_port);
        relay = std::thread([this] { Run(); });
        pthread_setname_np(relay.native_handle(), "LoopbackProxy");
    }

    ~LoopbackProxy()
    {
        Order(kStop);
        if (relay.joinable())
            relay.join();
        for (Pair& pair : pairs)
            CloseBoth(pair, false);
        for (int fd : {listener, wake[0], wake[1]})
            if (fd >= 0)
                ::close(fd);
    }

    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    // 0 when the relay could not listen.
    uint16_t Port() const { return port; }

    // Every connection through the relay vanishes as said; returns once the relay has done it.
    void Cut(Vanish how) { Order(how == Vanish::Reset ? kReset : kSilent); }

private:
    enum : char
    {
        kNone,
        kReset,
        kSilent,
        kStop,
    };

    struct Pair
    {
        int client;
        int server;
    };

    static sockaddr_in Loopback(uint16_t portNr, uint32_t host = INADDR_LOOPBACK)
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(portNr);
        address.sin_addr.s_addr = htonl(host);
        return address;
    }

    static void CloseBoth(Pair& pair, bool reset)
    {
        for (int fd : {pair.client, pair.server}) {
            if (fd < 0)
                continue;
            if (reset) {
                // Closed with a reset, not an orderly end.
                const linger now = {1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
            }
            ::close(fd);
        }
        pair.client = pair.server = -1;
    }

    void Order(char order)
    {
        if (!relay.joinable())
            return;
        std::unique_lock<std::mutex> lock(mutex);
        pending = order;
        if (::write(wake[1], &order, 1) != 1)
            return;
        // Bounded: the relay thread takes an order within one poll.
        done.wait_for(lock, std::chrono::seconds(10), [this] { return pending == kNone; });
    }

    // Moves what one side has sent to the other; false when the connection has ended.
    static bool Forward(int from, int to)
    {
        char buffer[65536];
        const ssize_t got = ::recv(from, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return false;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t n = ::send(to, buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    void Run()
    {
        bool silent = false;
        for (;;) {
            std::vector<pollfd> fds = {{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            if (!silent) {
                for (const Pair& pair : pairs) {
                    fds.push_back({pair.client, POLLIN, 0});
                    fds.push_back({pair.server, POLLIN, 0});
                }
            }
            if (::poll(fds.data(), fds.size(), 1000) < 0)
                continue;
            if (fds[0].revents & POLLIN) {
                char order = kNone;
                while (::read(wake[0], &order, 1) == 1) {
                }
                std::lock_guard<std::mutex> lock(mutex);
                const char taken = pending;
                if (taken == kReset) {
                    for (Pair& pair : pairs)
                        CloseBoth(pair, true);
                    pairs.clear();
                } else if (taken == kSilent) {
                    silent = true;
                }
                pending = kNone;
                done.notify_all();
                if (taken == kStop)
                    return;
                continue;
            }
            const size_t polled = silent ? 0 : pairs.size();
            if (fds[1].revents & POLLIN) {
                const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    const sockaddr_in source = Loopback(0, from);
                    const sockaddr_in address = Loopback(target);
                    if (server >= 0 &&
                        ::bind(server, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) == 0 &&
                        ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
                            0) {
                        pairs.push_back({client, server});
                    } else {
                        Pair failed = {client, server};
                        CloseBoth(failed, false);
                    }
                }
            }
            for (size_t i = 0; i < polled; ++i) {
                const pollfd& fromClient = fds[2 + 2 * i];
                const pollfd& fromServer = fds[3 + 2 * i];
                bool open = true;
                if (fromClient.revents & (POLLIN | POLLHUP | POLLERR))
                    open = Forward(pairs[i].client, pairs[i].server);
                if (open && (fromServer.revents & (POLLIN | POLLHUP | POLLERR)))
                    open = Forward(pairs[i].server, pairs[i].client);
                if (!open)
                    CloseBoth(pairs[i], false);
            }
            pairs.erase(
                std::remove_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.client < 0; }),
                pairs.end());
        }
    }

    uint16_t target;
    uint32_t from;
    uint16_t port = 0;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::vector<Pair> pairs; // the relay thread only, and the destructor after the join
    std::mutex mutex;        // over pending
    std::condition_variable done;
    char pending = kNone;
    std::thread relay;
};
