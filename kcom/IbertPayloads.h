/*
 * Defines the messages for bit-error tests and eye scans. A message pairs a uuid with a list of
 * entries that carry channel ids, and some add command flags. The sender fills entries, hands them
 * over through the Add methods and calls Encode; the receiver calls Decode on a fresh object and
 * reads through const access. KComOwnedList supplies the ownership and copying, so the message
 * classes need no copy code and a copied message shares no entries with its source.
 */
#pragma once

#include "kcom/LinkPayloads.h"

#include <cstdint>
#include <memory>
#include <vector>

// Deep-copyable list of owned entries, the list form of the IBERT and eye-scan payloads.
template <class T> class KComOwnedList
{
public:
    // Must be asked for, since declaring the copy constructor removes the implicit default one.
    KComOwnedList() = default;
    KComOwnedList(const KComOwnedList& o)
    {
        // Clones the entry, because a unique_ptr cannot be shared between two lists. It
        // dereferences the pointer, so the source must hold no nulls.
        for (const auto& e : o.items_)
            items_.push_back(std::make_unique<T>(*e));
    }
    // Builds a complete copy first and then moves it in. If copying an entry throws, the old
    // contents are still intact.
    KComOwnedList& operator=(const KComOwnedList& o)
    {
        // Self-assignment would only clone the list for nothing. The temporary on the next line is
        // an rvalue and so selects the move assignment, not this operator again.
        if (this != &o)
            *this = KComOwnedList(o);
        return *this;
    }
    // Both moves have to be declared because the copy operations suppress them. Without the move
    // assignment, the copy assignment above would call itself without end.
    KComOwnedList(KComOwnedList&&) = default;
    KComOwnedList& operator=(KComOwnedList&&) = default;

    // Takes ownership. e must not be null, as At and the copy constructor dereference it.
    void Add(std::unique_ptr<T> e) { items_.push_back(std::move(e)); }
    size_t Size() const { return items_.size(); }
    // Throws std::out_of_range for an index outside the list.
    const T& At(size_t i) const { return *items_.at(i); }
    // Destroys the entries, so references obtained from At become invalid.
    void Clear() { items_.clear(); }

private:
    // Entries live on the heap one by one, so a reference from At stays valid when the vector
    // grows.
    std::vector<std::unique_ptr<T>> items_;
};

// Settings for one channel. Encode is const and resets nothing: a flag such as txReset_ or
// txInjectError_ stays set, and is sent again if the object is reused, until the caller turns it
// off.
class IbertConfig
{
public:
    int32_t getChId() const { return chId_; }
    void setChId(int32_t v) { chId_ = v; }
    bool getResetStats() const { return resetStats_; }
    void setResetStats(bool v) { resetStats_ = v; }
    int32_t getPrbsType() const { return prbsType_; }
    void setPrbsType(int32_t v) { prbsType_ = v; }
    int32_t getTxDiffCtrl() const { return txDiffCtrl_; }
    void setTxDiffCtrl(int32_t v) { txDiffCtrl_ = v; }
    bool getDfeEnable() const { return dfeEnable_; }
    void setDfeEnable(bool v) { dfeEnable_ = v; }
    bool getTxInvPolarity() const { return txInvPolarity_; }
    void setTxInvPolarity(bool v) { txInvPolarity_ = v; }
    bool getRxInvPolarity() const { return rxInvPolarity_; }
    void setRxInvPolarity(bool v) { rxInvPolarity_ = v; }
    bool getTxReset() const { return txReset_; }
    void setTxReset(bool v) { txReset_ = v; }
    bool getRxReset() const { return rxReset_; }
    void setRxReset(bool v) { rxReset_ = v; }
    bool getTxInjectError() const { return txInjectError_; }
    void setTxInjectError(bool v) { txInjectError_ = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t chId_ = 0;
    bool resetStats_ = false;
    int32_t prbsType_ = 0;   // 0..6: Prbs7, Prbs9, Prbs15, Prbs23, Prbs31, Square2, SquareN
    int32_t txDiffCtrl_ = 0; // mV
    // The one switch here that starts on; a sender that wants it off must say so explicitly.
    bool dfeEnable_ = true;
    bool txInvPolarity_ = false;
    bool rxInvPolarity_ = false;
    bool txReset_ = false;
    bool rxReset_ = false;
    bool txInjectError_ = false;
};

// Command with four independent flags. Nothing here makes them exclude each other, so the sender
// decides which combinations to use.
class IbertCmd
{
public:
    int32_t getUuid() const { return uuid_; }
    void setUuid(int32_t v) { uuid_ = v; }
    bool getStart() const { return start_; }
    void setStart(bool v) { start_ = v; }
    bool getStop() const { return stop_; }
    void setStop(bool v) { stop_ = v; }
    bool getUpdate() const { return update_; }
    void SetUpdate(bool v) { update_ = v; }
    bool getReset() const { return reset_; }
    void SetReset(bool v) { reset_ = v; }
    // Channel ids are not compared, so two entries for the same channel are both kept and sent in
    // the order added.
    void AddConfig(std::unique_ptr<IbertConfig> c) { configs_.Add(std::move(c)); }
    // Read-only view of the list owned by the message; it must not outlive the message.
    const KComOwnedList<IbertConfig>& getConfigs() const { return configs_; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t uuid_ = 0;
    bool start_ = false;
    bool stop_ = false;
    bool update_ = false;
    bool reset_ = false;
    KComOwnedList<IbertConfig> configs_;
};

class EyeScanConfig
{
public:
    int32_t getChId() const { return chId_; }
    void setChId(int32_t v) { chId_ = v; }
    int32_t getScanType() const { return scanType_; }
    void setScanType(int32_t v) { scanType_ = v; } // 0 fast, 1 high resolution
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t chId_ = 0;
    int32_t scanType_ = 0;
};

// Start and stop are separate flags that both begin false, so a request with neither set is
// possible and carries only its uuid and entries.
class EyeScanReq
{
public:
    int32_t getUuid() const { return uuid_; }
    void setUuid(int32_t v) { uuid_ = v; }
    bool getStart() const { return start_; }
    void setStart(bool v) { start_ = v; }
    bool getStop() const { return stop_; }
    void SetStop(bool v) { stop_ = v; }
    void AddConfig(std::unique_ptr<EyeScanConfig> c) { configs_.Add(std::move(c)); }
    const KComOwnedList<EyeScanConfig>& getConfigs() const { return configs_; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t uuid_ = 0;
    KComOwnedList<EyeScanConfig> configs_;
    bool start_ = false;
    bool stop_ = false;
};

// Measured figures for one channel. bitErrorRate_ is stored on its own and not derived from bits_
// and errors_, so whoever updates the counters must set it as well.
class IbertChannelStats
{
public:
    int32_t getChId() const { return chId_; }
    void setChId(int32_t v) { chId_ = v; }
    bool getLocked() const { return locked_; }
    void setLocked(bool v) { locked_ = v; }
    int64_t getBits() const { return bits_; }
    void setBits(int64_t v) { bits_ = v; }
    int64_t getErrors() const { return errors_; }
    void setErrors(int64_t v) { errors_ = v; }
    int64_t getBitErrorRate() const { return bitErrorRate_; }
    void setBitErrorRate(int64_t v) { bitErrorRate_ = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t chId_ = 0;
    bool locked_ = false;
    int64_t bits_ = 0;
    int64_t errors_ = 0;
    int64_t bitErrorRate_ = 0;
};

class IbertState
{
public:
    int32_t getUuid() const { return uuid_; }
    void setUuid(int32_t v) { uuid_ = v; }
    void AddChannelStats(std::unique_ptr<IbertChannelStats> s) { stats_.Add(std::move(s)); }
    // Leaves uuid_ alone, so one state object can be emptied and refilled for the same core.
    void ClearChannelStats() { stats_.Clear(); }
    size_t NrOfChannelStats() const { return stats_.Size(); }
    // Throws std::out_of_range when i is not below NrOfChannelStats().
    const IbertChannelStats& ChannelStatsAt(size_t i) const { return stats_.At(i); }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t uuid_ = 0;
    KComOwnedList<IbertChannelStats> stats_;
};

// Entry of EyeScanStarted giving the step numbers in x and y for one channel; they stay 0 until
// set.
class EyeScanStartedConfig
{
public:
    int32_t getChId() const { return chId_; }
    void setChId(int32_t v) { chId_ = v; }
    int32_t getXSteps() const { return xSteps_; }
    void setXSteps(int32_t v) { xSteps_ = v; }
    int32_t getYSteps() const { return ySteps_; }
    void setYSteps(int32_t v) { ySteps_ = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t chId_ = 0;
    int32_t xSteps_ = 0;
    int32_t ySteps_ = 0;
};

class EyeScanStarted
{
public:
    int32_t getUuid() const { return uuid_; }
    void setUuid(int32_t v) { uuid_ = v; }
    void AddConfig(std::unique_ptr<EyeScanStartedConfig> c) { configs_.Add(std::move(c)); }
    const KComOwnedList<EyeScanStartedConfig>& getConfigs() const { return configs_; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t uuid_ = 0;
    KComOwnedList<EyeScanStartedConfig> configs_;
};

// One result of an eye scan: a position, its 64-bit value and the channel it belongs to.
class EyeScanPoint
{
public:
    int32_t getChId() const { return chId_; }
    void setChId(int32_t v) { chId_ = v; }
    int32_t getXPos() const { return xPos_; }
    void setXPos(int32_t v) { xPos_ = v; }
    int32_t getYPos() const { return yPos_; }
    void setYPos(int32_t v) { yPos_ = v; }
    int64_t getValue() const { return value_; }
    void setValue(int64_t v) { value_ = v; }
    bool getLast() const { return last_; }
    void setLast(bool v) { last_ = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t chId_ = 0;
    int32_t xPos_ = 0;
    int32_t yPos_ = 0;
    int64_t value_ = 0;
    // Starts false and is not derived from the position, so the sender has to set it on the point
    // concerned.
    bool last_ = false;
};

class EyeScanValue
{
public:
    int32_t getUuid() const { return uuid_; }
    void setUuid(int32_t v) { uuid_ = v; }
    // The order of the calls is kept by Encode and restored by Decode, so points arrive in the
    // sequence they were added.
    void AddValue(std::unique_ptr<EyeScanPoint> p) { values_.Add(std::move(p)); }
    const KComOwnedList<EyeScanPoint>& getValues() const { return values_; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t uuid_ = 0;
    KComOwnedList<EyeScanPoint> values_;
};
