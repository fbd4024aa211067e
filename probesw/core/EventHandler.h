#pragma once

#include "probesw/core/EventQueue.h"
#include "probesw/core/VelResStd.h"

#include <cstdint>
#include <vector>

class RegBlock;
class StatusMsgSender;
class Unit;

// Turns the FPGA's flag registers of one area into coded messages and events.
// Flag registers of every area (the caller selects the area):
//   0xF0 errors, 0xF1 warnings (acknowledged by writing back the bits seen),
//   0xF2 error mask, 0xF3 warning mask (a set bit masks), 0xF5 the address of
//   the access that raised warning 0 or 1.
class EventHandler
{
public:
    explicit EventHandler(RegBlock& regs);
    virtual ~EventHandler() = default;
    EventHandler(const EventHandler&) = delete;
    EventHandler& operator=(const EventHandler&) = delete;

    // Decodes and reports the given flags, masks the flags it has no handler
    // for and acknowledges the given ones. Every message has severity 4.
    virtual void Run(uint16_t& errors, uint16_t& warnings) = 0;

    // True when errors or warnings are set. A failed read of either register
    // counts as no flags, so nothing is decoded or acknowledged on values the
    // register path did not deliver.
    bool Poll(uint16_t& errors, uint16_t& warnings);
    void Acknowledge(uint16_t errors, uint16_t warnings);
    // Masks everything, clears every pending flag, unmasks.
    void ResetFlags();
    // Sets these mask bits.
    void MaskFlags(uint16_t errors, uint16_t warnings);

    EventQueue& Queue() { return queue_; }

protected:
    // Warnings 0 (a read) and 1 (a write) of an unknown register of the
    // selected area: one message each with label and the low byte of 0xF5 in
    // that many hex digits. Returns the bits it took.
    uint16_t AccessWarnings(uint16_t warnings, const char* label, int digits, VelResStd& report);
    // Sends the report once per link id, tagged with it, or once with uuid 0
    // when there are no ids.
    void SendReport(const VelResStd& report, const std::vector<uint32_t>* linkIds);

    RegBlock& regs_;
    StatusMsgSender* sender_;
    EventQueue queue_;
};

// A handler of one unit's area, told before each run which unit it serves.
class UnitAreaEventHandler : public EventHandler
{
public:
    using EventHandler::EventHandler;

    void SetUnit(Unit* unit) { unit_ = unit; }
    void SetUnitCount(uint8_t count) { unitCount_ = count; }
    // Lent for one run: the ids of the links on the unit served.
    void SetLinkIds(const std::vector<uint32_t>* ids) { linkIds_ = ids; }

protected:
    Unit* unit_ = nullptr;
    uint8_t unitCount_ = 0;
    const std::vector<uint32_t>* linkIds_ = nullptr;
};
