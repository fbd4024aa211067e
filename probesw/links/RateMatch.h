#pragma once

// Whether one candidate channel of a new link can serve the link's rates.
// Seven flags, copied as a whole.
class RateMatch
{
public:
    // Clearing found clears every other flag.
    void SetFound(bool flag)
    {
        found_ = flag;
        if (!flag)
            rateOk_ = inUse_ = rxExact_ = rxInTolerance_ = txExact_ = txInTolerance_ = false;
    }
    // A channel of another link serves no rate.
    void SetInUse(bool flag)
    {
        inUse_ = flag;
        if (flag)
            rateOk_ = rxExact_ = rxInTolerance_ = txExact_ = txInTolerance_ = false;
    }
    void SetRateOk(bool flag) { rateOk_ = flag; }
    void SetRxExact(bool flag) { rxExact_ = flag; }
    void SetRxInTolerance(bool flag) { rxInTolerance_ = flag; }
    void SetTxExact(bool flag) { txExact_ = flag; }
    void SetTxInTolerance(bool flag) { txInTolerance_ = flag; }

    bool Found() const { return found_; }
    bool RateOk() const { return rateOk_; }
    bool InUse() const { return inUse_; }
    bool RxExact() const { return rxExact_; }
    bool RxInTolerance() const { return rxInTolerance_; }
    bool TxExact() const { return txExact_; }
    bool TxInTolerance() const { return txInTolerance_; }

private:
    bool found_ = false;
    bool rateOk_ = false;
    bool inUse_ = false;
    bool rxExact_ = false;
    bool rxInTolerance_ = false;
    bool txExact_ = false;
    bool txInTolerance_ = false;
};
