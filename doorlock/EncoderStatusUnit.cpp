#include "doorlock/EncoderStatusUnit.h"

void TEncoderStatus::Opened(const std::string& portName) {
    std::lock_guard lock(mutex_);
    state_ = TEncoderState{true, portName, {}, false};
}

void TEncoderStatus::OpenFailed(const std::string& portName, const std::string& errorText) {
    std::lock_guard lock(mutex_);
    state_ = TEncoderState{false, portName, errorText, false};
}

void TEncoderStatus::Closed() {
    std::lock_guard lock(mutex_);
    state_ = TEncoderState{false, state_.PortName, {}, false};
}

void TEncoderStatus::Working() {
    std::lock_guard lock(mutex_);
    state_.ErrorText.clear();
    state_.Gone = false;
}

void TEncoderStatus::Failed(const std::string& errorText, bool gone) {
    std::lock_guard lock(mutex_);
    state_.ErrorText = errorText;
    state_.Gone = gone;
}

TEncoderState TEncoderStatus::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}
