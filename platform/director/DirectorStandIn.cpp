/*
 * Runs a gRPC server inside the process that answers pings and plays back a prepared restart
 * stream. The director object and the service share one State: setters change it, handlers read it
 * and add the requests they receive, and getters return copies. A handler waits in Pause, which
 * also watches for the stop flag, so Stop can end an open stream quickly. Start builds a new
 * service and server each time, while the State, with its script and records, carries over.
 */
#include "platform/director/DirectorStandIn.h"

#include "proto/KdGrpc.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

struct DirectorStandIn::State
{
    std::mutex mutex; // guards every member below
    std::condition_variable stopping;
    bool stopped = false;
    PingMode pingMode = PingMode::Echo;
    RestartScript script;
    std::vector<uint32_t> pingIds;
    std::vector<kdGrpc::RestartRequest> restartRequests;
};

class DirectorStandIn::Service : public kdGrpc::KdGrpc::Service
{
public:
    explicit Service(std::shared_ptr<State> state) : state(std::move(state)) {}

    grpc::Status Ping(grpc::ServerContext*, const kdGrpc::PingRequest* request,
                      kdGrpc::PingReply* reply) override
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->pingIds.push_back(request->pingid());
        // In WrongId mode a ping with 77 is answered with 78, but the id recorded above is still
        // the one received.
        reply->set_pongid(state->pingMode == PingMode::Echo ? request->pingid() : request->pingid() + 1);
        reply->set_name("Karvo");
        reply->set_serialnumber("SIM-0001");
        return grpc::Status::OK;
    }

    grpc::Status Restart(grpc::ServerContext* context, const kdGrpc::RestartRequest* request,
                         grpc::ServerWriter<kdGrpc::RestartReply>* writer) override
    {
        // Works on a copy so that the mutex is free while the replies are played. Pause locks the
        // same mutex, which is not recursive, so holding it here would deadlock; a script set
        // meanwhile does not affect this stream.
        RestartScript script;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->restartRequests.push_back(*request);
            script = state->script;
        }
        for (const Reply& step : script.replies) {
            // Pause is called even for a delay of 0, so a stop or a cancellation is noticed before
            // each reply.
            if (!Pause(context, std::chrono::milliseconds(step.delayMs)))
                return grpc::Status(grpc::StatusCode::CANCELLED, "stream ended early");
            kdGrpc::RestartReply reply;
            reply.set_message(step.message);
            reply.set_messagetype(step.messageType);
            reply.set_done(step.done);
            reply.set_success(step.success);
            if (!writer->Write(reply))
                return grpc::Status(grpc::StatusCode::CANCELLED, "caller gone");
        }
        if (script.neverFinish) {
            // Until the caller gives up (its deadline) or the stand-in stops.
            while (Pause(context, std::chrono::hours(1))) {
            }
            return grpc::Status(grpc::StatusCode::CANCELLED, "stream never finished");
        }
        return grpc::Status(script.status, script.status == grpc::StatusCode::OK ? "" : "scripted failure");
    }

private:
    // Waits that long; false when the call was cancelled or the stand-in stops meanwhile. The
    // cancellation has no wake-up of its own, hence the short slices.
    bool Pause(grpc::ServerContext* context, std::chrono::milliseconds duration)
    {
        const auto until = std::chrono::steady_clock::now() + duration;
        std::unique_lock<std::mutex> lock(state->mutex);
        while (!state->stopped && !context->IsCancelled()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until)
                return true;
            // The wait releases the mutex, so pings and setters go on meanwhile. A pause of 50 ms
            // takes slices of at most 20, 20 and 10 ms, with both end conditions checked again
            // between them.
            state->stopping.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                               until - now, std::chrono::milliseconds(20)));
        }
        return false;
    }

    std::shared_ptr<State> state;
};

DirectorStandIn::DirectorStandIn() : state(std::make_shared<State>()) {}

DirectorStandIn::~DirectorStandIn()
{
    Stop();
}

bool DirectorStandIn::Start(int wantedPort)
{
    Stop();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Stop leaves the flag set; without this reset each Pause of the new server would give up
        // at once.
        state->stopped = false;
    }
    auto fresh = std::make_unique<Service>(state);
    grpc::ServerBuilder builder;
    int selected = 0;
    builder.AddListeningPort("127.0.0.1:" + std::to_string(wantedPort), grpc::InsecureServerCredentials(),
                             &selected);
    // The builder keeps a plain pointer, so the service must outlive the server.
    builder.RegisterService(fresh.get());
    std::unique_ptr<grpc::Server> built = builder.BuildAndStart();
    // gRPC fills in selected during BuildAndStart, and 0 means the address was not bound.
    if (!built || selected == 0)
        return false;
    service = std::move(fresh);
    server = std::move(built);
    port = selected;
    return true;
}

void DirectorStandIn::Stop()
{
    if (!server)
        return;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Set under the mutex so that a Pause between its check and its wait cannot miss the
        // notification. It comes before Shutdown so that waiting handlers return by themselves.
        state->stopped = true;
    }
    state->stopping.notify_all();
    // Calls still open after two seconds are cancelled; Wait then returns once the server has
    // finished.
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    server->Wait();
    // The server goes first because it still refers to the service.
    server.reset();
    service.reset();
    port = 0;
}

int DirectorStandIn::Port() const
{
    return port;
}

std::string DirectorStandIn::Endpoint() const
{
    return "127.0.0.1:" + std::to_string(port);
}

void DirectorStandIn::SetPingMode(PingMode mode)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->pingMode = mode;
}

void DirectorStandIn::SetRestartScript(const RestartScript& script)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->script = script;
}

std::vector<uint32_t> DirectorStandIn::PingIds() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->pingIds;
}

std::vector<kdGrpc::RestartRequest> DirectorStandIn::RestartRequests() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->restartRequests;
}
