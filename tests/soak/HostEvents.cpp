// The soak's host events: unplugging, plugging, a new enumeration order, a chip selected again, and
// a chip's protection reset by its owner.
#include "Soak.h"

namespace Tarvik::Test {

// ---- Host events ------------------------------------------------------------------------------

// Selects a plugged chip by its index in a fresh pass: the link must connect to it.
void Soak::Reselect(DeviceId chip) {
    lastOp_ = "select chip " + std::to_string(chip);
    if (trace_) {
        std::printf("%ld %s\n", step_, lastOp_.c_str());
    }
    lastFault_.clear();
    healthy_.reset();
    replug_.reset();
    if (!sim_.Plugged(chip)) {
        return;
    }
    (void)settings_.GetConnectionStatus();
    const int index = Index(chip);
    const int selected = special_.SelectDev(index);
    stepped_.insert({"GetConnectionStatus", "SelectDev"});
    if (selected != SUCCESS) {
        Broken("SelectDev(" + std::to_string(index) + ") returned " + std::to_string(selected));
    }
    if (!settings_.GetConnectionStatus()) {
        Broken("no connection after selecting a plugged chip");
    }
    if (special_.GetDevCount() != static_cast<int>(PluggedChips().size())) {
        Broken("device count " + std::to_string(special_.GetDevCount()) + " with " +
               std::to_string(PluggedChips().size()) + " chips plugged");
    }
    healthy_ = chip;
}

void Soak::HostEvent() {
    lastFault_.clear();
    healthy_.reset();
    replug_.reset();  // another change on the host moves what the link may find
    ++hostEvents_;
    const int kind = Pick(rng_, 0, 9);
    DeviceId chip = chips_[static_cast<std::size_t>(Pick(rng_, 0, kChips - 1))];
    // Most unplugs take the selected chip, most plugs bring back one that is out.
    if (const auto selected = SelectedChip(); kind <= 2 && selected && Chance(rng_, 0.7)) {
        chip = *selected;
    }
    for (DeviceId id : chips_) {
        if (kind > 2 && kind <= 5 && !sim_.Plugged(id) && Chance(rng_, 0.7)) {
            chip = id;
        }
    }
    if (trace_) {
        std::printf("%ld host event %d on chip %d\n", step_, kind, chip);
    }
    if (kind <= 2) {
        lastOp_ = "unplug chip " + std::to_string(chip);
        if (sim_.Plugged(chip) && PluggedChips().size() > 1) {
            sim_.Unplug(chip);
            noticed_[static_cast<std::size_t>(chip)] = false;
        }
    } else if (kind <= 5) {
        lastOp_ = "plug chip " + std::to_string(chip);
        if (!sim_.Plugged(chip)) {
            sim_.Plug(chip);
            if (SelectedChip() == chip) {
                replug_ = Replug{chip, !noticed_[static_cast<std::size_t>(chip)]};
            }
        }
    } else if (kind == 6) {
        lastOp_ = "change enumeration order";
        std::shuffle(order_.begin(), order_.end(), rng_);
        sim_.SetEnumerationOrder(order_);
    } else if (kind <= 8) {
        Reselect(chip);
    } else {
        // The chip's owner replaces a locked or blocked chip by a fresh one of the same kind.
        lastOp_ = "reset protection of chip " + std::to_string(chip);
        ChipState& st = sim_.Chip(chip).State();
        st.chipPowerUp.accessCtrl = ACCESS_OPEN;
        st.password.fill(0);
        st.passwdAttempts = 0;
        st.accessGranted = false;
    }
}

}  // namespace Tarvik::Test
