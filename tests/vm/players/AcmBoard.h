// A serial board behind a USB serial adapter of vendor 0x0D48, played at the
// guest kernel's own USB: a gadget with the acm function, whose host side the
// kernel's cdc_acm driver makes a ttyACM line below that USB device, and
// whose gadget side (ttyGS) carries the board's model.
#pragma once

#include "SerialBoardModel.h"
#include "UsbGadget.h"

#include <string>

namespace guestplayers {

class AcmBoard {
public:
    // The product id is the adapter's, none of the service's own USB products.
    explicit AcmBoard(std::string name, uint16_t product = 0x0020, uint16_t vendor = 0x0D48);
    ~AcmBoard();

    // The gadget and its function; not yet plugged.
    bool create();
    // The gadget side's tty is opened anew for each plug: an unplug hangs it up.
    bool plug();
    bool unplug();
    const std::string& error() const { return error_.empty() ? gadget_.error() : error_; }

    nuvratest::SerialBoardModel& model() { return model_; }
    nuvratest::SerialLinePlayer& line() { return player_; }
    // The host side's line once the kernel has made it ("" before): /dev/ttyACMn.
    std::string hostLine() const;

private:
    bool openLine();

    std::string name_, function_, tty_, error_;
    UsbGadget gadget_;
    int fd_ = -1;
    nuvratest::SerialBoardModel model_;
    nuvratest::SerialLinePlayer player_{model_};
};

} // namespace guestplayers
