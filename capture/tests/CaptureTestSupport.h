#pragma once

#include "base/KsCmdSink.h"
#include "capture/CaptureControl.h"
#include "capture/Cc2KcCaptureConfig.h"
#include "capture/CcCmds.h"
#include "capture/CcContext.h"
#include "capture/CcStates.h"
#include "capture/tests/FakeResources.h"
#include "capture/tests/ScriptedProbe.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace cctest {

constexpr quint32 kSession = 3;
constexpr quint32 kLogicalUnit = 12;
constexpr quint32 kLink = 40;
constexpr quint32 kCapture = 501;
constexpr quint32 kOtherCapture = 502;

inline QByteArray Document(const QString& body, const QString& id = Cc2KcCaptureConfig::kFileKind)
{
    return QString("<CaptureConfiguration id=\"%1\">%2</CaptureConfiguration>").arg(id, body).toUtf8();
}

inline bool HasCode(const VelRes& res, quint32 code)
{
    for (int i = 0; i < res.Count(); ++i) {
        if (res.At(i)->getCode() == code)
            return true;
    }
    return false;
}

// Every entry's text, reported or not.
inline QString Texts(const VelRes& res)
{
    QStringList texts;
    for (int i = 0; i < res.Count(); ++i)
        texts.append(res.At(i)->getText());
    return texts.join("\n");
}

// A capture control with its scripted probe and resource tables: logical unit 12 on link 40
// with capture units 501 and 502.
class CaptureFixture : public ::testing::Test
{
protected:
    CaptureFixture()
    {
        resources.units.insert(
            kLogicalUnit,
            FakeResources::LogicalUnit{kLink, {kCapture, kOtherCapture}, IpType::ExtendedWidth, 64});
        Rebuild();
    }
    ~CaptureFixture() override
    {
        probe.Attach(nullptr);
        plugged.Attach(nullptr);
        control.reset();
    }

    // A fresh capture control (the old one and its contexts go first).
    void Rebuild()
    {
        probe.Attach(nullptr);
        plugged.Attach(nullptr);
        control.reset();
        Use(std::make_unique<CaptureControl>(kSession, &resources, nullptr, &probe.encoder), probe);
    }
    // After a detach (DetachProbe), the probe plugged in again: the session's next capture
    // control, on plugged's encoder, takes the contexts over, as the session's new capture
    // port does once the client has taken the session up again.
    void MoveToPluggedProbe()
    {
        auto next = std::make_unique<CaptureControl>(kSession, &resources, nullptr, &plugged.encoder);
        control->Lock();
        const QList<CaptureControl::ContextPtr> taken = control->TakeContexts();
        control->Unlock();
        next->AddContexts(taken);
        probe.Attach(nullptr);
        control.reset();
        Use(std::move(next), plugged);
    }
    void Use(std::unique_ptr<CaptureControl> next, ScriptedProbe& answering)
    {
        control = std::move(next);
        control->setReplyTimeoutMs(2000);
        control->setCmdSink(&postedSink);
        answering.Attach(control.get());
        QObject::connect(control.get(), &LoggingQObject::Log,
                         [this](QString text, VelLog::MessageType type, bool box) {
                             std::lock_guard<std::mutex> guard(logMutex);
                             log.append(text);
                             types.append(type);
                             boxes += box ? 1 : 0;
                         });
        Wired();
    }
    // Connects what a test needs of a new capture control.
    virtual void Wired() {}

    // Runs the command as the engine's queue would: the chain's capture link, then deletion.
    template <class Cmd> void Run(Cmd* cmd, VelRes& res)
    {
        cmd->setResult(&res);
        control->HandleCmd(cmd);
        handled = cmd->isHandled();
        delete cmd;
    }

    VelRes Configure(quint32 captureUuid, const QByteArray& document, quint32 probeWidth = 8,
                     const QString& samplesFile = "/data/run.1.sdf",
                     const std::function<void(CaptureConfigKarvo&)>& adjust = nullptr)
    {
        auto* cmd = new CcCmdSetCaptureConfig();
        cmd->setLinkUuid(kLink);
        cmd->setCaptureUuid(captureUuid);
        cmd->setSessionUuid(kSession);
        cmd->setLogicalUnitUuid(kLogicalUnit);
        cmd->setData(document);
        cmd->getCaptureConfig()->addProbeInfo(CcProbeInfo{"p", probeWidth, false});
        cmd->getCaptureConfig()->setSamplesFile(samplesFile);
        if (adjust)
            adjust(*cmd->getCaptureConfig());
        VelRes res;
        Run(cmd, res);
        return res;
    }

    QString StateOf(quint32 captureUuid)
    {
        CaptureControl::ContextPtr context = control->FindContext(captureUuid);
        return context ? context->getState()->getName() : QString();
    }

    FakeResources resources;
    ScriptedProbe probe;
    ScriptedProbe plugged; // the probe plugged in after a detach (MoveToPluggedProbe)
    // What capture control queues on its engine goes to onPosted; dropped while none is set.
    std::function<void(std::unique_ptr<KsCmd>)> onPosted;
    KsCmdSinkFn postedSink{[this](std::unique_ptr<KsCmd> cmd) {
        if (onPosted)
            onPosted(std::move(cmd));
    }};
    std::unique_ptr<CaptureControl> control;
    std::mutex logMutex; // guards log, types and boxes: encodings log from the pool
    QStringList log;
    QList<VelLog::MessageType> types;
    int boxes = 0;
    bool handled = false;
};

} // namespace cctest
