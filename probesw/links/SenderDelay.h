#pragma once

class EmbSwDelay;

// The delay service of the probe's status-message sender, or null (the
// shared one) where no sender is bound to the calling thread.
const EmbSwDelay* SenderDelay();
