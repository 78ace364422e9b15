/*
 * Watches for USB devices through libusb's hotplug callbacks and gives each an object that opens
 * it, runs its pipes and resets it. One event thread drives libusb: it completes the reads and
 * posts arrivals and removals to the main run loop, while devices found during registration are
 * reported at once. A read is an asynchronous transfer on which the calling thread waits, so that
 * an abort or a close can cancel it. Callers and the event thread share each device's state under
 * one mutex. A device needs open(), then openInterface(), before its pipe calls work.
 */
#include "linux/LibusbBus.h"

#include "RunLoop.h"

#include <libusb.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <poll.h>
#include <set>
#include <vector>

namespace platform {

namespace {

// Set while watch() registers: libusb then reports the devices already present
// from inside the registration, on the caller's (the main) thread.
thread_local bool t_registering = false;

// A write that runs out of this time comes back from writePipe() as kUsbError, since result() has
// no case of its own for a time-out.
constexpr unsigned kWriteTimeoutMs = 5000;

// Keeps apart only the failures that have a code of their own, a lost device and a stalled pipe;
// the rest, such as a busy interface or missing access rights, become kUsbError.
int result(int rc)
{
    switch (rc) {
    case LIBUSB_SUCCESS:
        return kUsbOk;
    case LIBUSB_ERROR_NO_DEVICE:
        return kUsbGone;
    case LIBUSB_ERROR_PIPE:
        return kUsbStall;
    default:
        return kUsbError;
    }
}

// Bus number in the top byte, then one nibble per port from the root down.
uint32_t locationOf(libusb_device* device)
{
    uint8_t ports[7] = {};
    // On failure n is negative, the loop does not run and the location holds the bus number alone.
    int n = libusb_get_port_numbers(device, ports, sizeof ports);
    uint32_t location = uint32_t(libusb_get_bus_number(device)) << 24;
    // Six nibbles fill the 24 bits under the bus number. Bus 3, port 1, then port 4 of the hub
    // there gives 0x03140000.
    for (int i = 0; i < n && i < 6; ++i)
        location |= uint32_t(ports[i] & 0x0F) << (20 - 4 * i);
    return location;
}

class LibusbDevice : public UsbDevice {
public:
    // Told, off the main thread, that a reset left the device in place.
    using Stayed = std::function<void(libusb_device*)>;

    // Takes a reference of its own, because the pointer libusb passes to a hotplug callback is not
    // kept valid for us after the callback returns. The destructor gives it back.
    LibusbDevice(libusb_device* device, uint32_t location, Stayed stayed)
        : device_(libusb_ref_device(device)), location_(location), stayed_(std::move(stayed))
    {
        libusb_device_descriptor d{};
        // If the descriptor cannot be read the ids stay 0, and so does configurations_, which
        // makes open() fail.
        if (libusb_get_device_descriptor(device_, &d) == LIBUSB_SUCCESS) {
            vendor_ = d.idVendor;
            product_ = d.idProduct;
            release_ = d.bcdDevice;
            configurations_ = d.bNumConfigurations;
        }
    }

    ~LibusbDevice() override
    {
        // The handle is closed while the device reference it was opened from is still held.
        close();
        libusb_unref_device(device_);
    }

    uint32_t location() const override { return location_; }
    uint16_t vendorId() const override { return vendor_; }
    uint16_t productId() const override { return product_; }
    uint16_t releaseNumber() const override { return release_; }

    int open() override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Opening twice is no error; the first handle stays in use.
        if (handle_)
            return kUsbOk;
        if (configurations_ == 0)
            return kUsbError;
        int rc = libusb_open(device_, &handle_);
        if (rc != LIBUSB_SUCCESS) {
            std::fprintf(stderr, "Halvane: libusb_open: %s\n", libusb_error_name(rc));
            handle_ = nullptr;
            return result(rc);
        }
        // Still true after an earlier close(), and reads would be refused as aborted.
        closing_ = false;
        // libusb then detaches a kernel driver when the interface is claimed and attaches it again
        // on release.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
        libusb_config_descriptor* config = nullptr;
        rc = libusb_get_config_descriptor(device_, 0, &config);
        if (rc != LIBUSB_SUCCESS) {
            std::fprintf(stderr, "Halvane: unable to get config descriptor for index %d (err = %08x)\n", 0,
                         unsigned(rc));
        } else {
            int value = config->bConfigurationValue;
            libusb_free_config_descriptor(config);
            int current = -1;
            // Set only when it differs: setting the configuration that is already active acts as a
            // light reset of the device.
            if (libusb_get_configuration(handle_, &current) != LIBUSB_SUCCESS || current != value) {
                rc = libusb_set_configuration(handle_, value);
                if (rc != LIBUSB_SUCCESS)
                    std::fprintf(stderr, "Halvane: unable to set configuration to value %d (err=%08x)\n", value,
                                 unsigned(rc));
            }
        }
        // Reached with an error from either step, reading the descriptor or setting the
        // configuration. The handle is dropped, so that a failed open() leaves the device closed
        // and can be tried again.
        if (rc != LIBUSB_SUCCESS) {
            std::fprintf(stderr, "Halvane: unable to configure device: %08x\n", unsigned(rc));
            libusb_close(handle_);
            handle_ = nullptr;
            return result(rc);
        }
        return kUsbOk;
    }

    // Reads the descriptor through the device rather than the handle, so it does not need open().
    // Looks at the first alternate setting of the first interface, and writes the two results only
    // when it returns kUsbOk.
    int interfaceClass(int* interfaceClass, int* interfaceSubclass) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        libusb_config_descriptor* config = nullptr;
        int rc = libusb_get_active_config_descriptor(device_, &config);
        if (rc != LIBUSB_SUCCESS)
            return result(rc);
        rc = kUsbError;
        if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
            *interfaceClass = config->interface[0].altsetting[0].bInterfaceClass;
            *interfaceSubclass = config->interface[0].altsetting[0].bInterfaceSubClass;
            rc = kUsbOk;
        }
        libusb_free_config_descriptor(config);
        return rc;
    }

    // Claims the first interface and numbers its endpoints from 1 in descriptor order. With
    // endpoints 0x81 and 0x02, ref 1 is an input pipe and ref 2 an output pipe, as bit 7 of the
    // address gives the direction.
    int openInterface(std::vector<UsbPipe>* pipes) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!handle_)
            return kUsbError;
        libusb_config_descriptor* config = nullptr;
        int rc = libusb_get_active_config_descriptor(device_, &config);
        if (rc != LIBUSB_SUCCESS)
            return result(rc);
        if (config->bNumInterfaces == 0 || config->interface[0].num_altsetting == 0) {
            libusb_free_config_descriptor(config);
            return kUsbError;
        }
        // Points into config, which therefore may be freed only after the last use of alt on each
        // path.
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        rc = libusb_claim_interface(handle_, alt.bInterfaceNumber);
        if (rc != LIBUSB_SUCCESS) {
            libusb_free_config_descriptor(config);
            return result(rc);
        }
        // The interface's own number, which need not be its index 0; close() releases by it.
        interface_ = alt.bInterfaceNumber;
        claimed_ = true;
        endpoints_.clear();
        pipes->clear();
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& e = alt.endpoint[i];
            endpoints_.push_back(Endpoint{e.bEndpointAddress, uint8_t(e.bmAttributes & 0x03)});
            UsbPipe pipe;
            pipe.ref = i + 1;
            pipe.direction = (e.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? UsbDirection::In : UsbDirection::Out;
            // The descriptor's transfer type numbers follow the order of UsbTransfer.
            pipe.transfer = UsbTransfer(e.bmAttributes & 0x03);
            pipe.maxPacketSize = e.wMaxPacketSize;
            pipes->push_back(pipe);
        }
        libusb_free_config_descriptor(config);
        return kUsbOk;
    }

    // Blocks until the transfer is completed, fails or is cancelled. It must not be called on the
    // event thread, which has to run the completion this waits for.
    int readPipe(int ref, uint8_t* buffer, int capacity, int* transferred) override
    {
        *transferred = 0;
        std::unique_lock<std::recursive_mutex> lock(mutex_);
        if (!handle_ || closing_)
            return kUsbAborted;
        const Endpoint* e = endpoint(ref);
        if (!e || !(e->address & LIBUSB_ENDPOINT_IN))
            return kUsbError;
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (!transfer)
            return kUsbError;
        // Lives in this stack frame while libusb and pending_ hold pointers to it, so the function
        // may not return before done is set.
        Read read{this, ref, transfer, false};
        fillIn(transfer, *e, buffer, capacity, &LibusbDevice::completed, &read);
        // Submitted with the mutex held: a completion that comes at once waits in completed()
        // until the read is in pending_ and the wait below lets go of the mutex.
        int rc = libusb_submit_transfer(transfer);
        if (rc != LIBUSB_SUCCESS) {
            libusb_free_transfer(transfer);
            return result(rc);
        }
        pending_.insert(&read);
        changed_.wait(lock, [&] { return read.done; });
        pending_.erase(&read);
        // Taken before the transfer is freed. The actual length is passed on only for a completed
        // transfer; otherwise the caller sees 0.
        const int status = statusOf(transfer->status);
        if (status == kUsbOk)
            *transferred = transfer->actual_length;
        libusb_free_transfer(transfer);
        // Wakes a close() that waits for pending_ to become empty.
        changed_.notify_all();
        return status;
    }

    // One transfer, handed to sink and submitted again by its completion on
    // the event thread, until it fails or is cancelled.
    int streamPipe(int ref, int capacity, const ReadSink& sink) override
    {
        std::unique_lock<std::recursive_mutex> lock(mutex_);
        if (!handle_ || closing_)
            return kUsbAborted;
        const Endpoint* e = endpoint(ref);
        if (!e || !(e->address & LIBUSB_ENDPOINT_IN) || capacity <= 0 || !sink)
            return kUsbError;
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (!transfer)
            return kUsbError;
        // One buffer serves the whole stream and is filled again after each call of the sink, so
        // the sink has to copy what it wants to keep.
        std::vector<uint8_t> buffer(size_t(capacity), 0xFE);
        // Points to the caller's sink, which lasts because this call does not return before the
        // stream has ended.
        Read read{this, ref, transfer, false, &sink, false, kUsbError};
        fillIn(transfer, *e, buffer.data(), capacity, &LibusbDevice::streamed, &read);
        int rc = libusb_submit_transfer(transfer);
        if (rc != LIBUSB_SUCCESS) {
            libusb_free_transfer(transfer);
            return result(rc);
        }
        pending_.insert(&read);
        changed_.wait(lock, [&] { return read.done; });
        pending_.erase(&read);
        libusb_free_transfer(transfer);
        changed_.notify_all();
        // Set by streamed() under the mutex before done, so it holds the reason for the end once
        // the wait is over.
        return read.end;
    }

    int writePipe(int ref, const uint8_t* data, int length) override
    {
        Endpoint e{};
        libusb_device_handle* handle;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            const Endpoint* found = endpoint(ref);
            if (!handle_ || closing_ || !found || (found->address & LIBUSB_ENDPOINT_IN))
                return kUsbError;
            // Copied so that the transfer runs without the mutex. Holding it would block the event
            // thread in the completion of a read, and with it the handling of this write.
            e = *found;
            handle = handle_;
        }
        int done = 0;
        // libusb takes a non-const buffer for both directions; an out transfer only reads it.
        unsigned char* bytes = const_cast<unsigned char*>(data);
        int rc = e.type == LIBUSB_TRANSFER_TYPE_INTERRUPT
                     ? libusb_interrupt_transfer(handle, e.address, bytes, length, &done, kWriteTimeoutMs)
                     : libusb_bulk_transfer(handle, e.address, bytes, length, &done, kWriteTimeoutMs);
        if (rc != LIBUSB_SUCCESS)
            return result(rc);
        // A short write counts as a failure even if libusb reports success: 500 of 512 bytes gives
        // kUsbError.
        return done == length ? kUsbOk : kUsbError;
    }

    // Only asks for the cancellation and returns; the waiting reads end later, when libusb hands
    // their transfers back.
    int abortPipe(int ref) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!handle_ || !endpoint(ref))
            return kUsbError;
        // A completion that runs inside the cancel call sets done but does not touch pending_.
        // Only the waiting thread erases its entry, and it needs the mutex for that, so the loop
        // stays valid.
        for (Read* read : pending_)
            if (read->ref == ref && !read->done) {
                read->cancelled = true;   // a stream in its sink must not submit again
                libusb_cancel_transfer(read->transfer);
            }
        return kUsbOk;
    }

    int clearPipeStall(int ref) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        const Endpoint* e = endpoint(ref);
        if (!handle_ || !e)
            return kUsbError;
        // Lets the endpoint take transfers again after a kUsbStall. libusb wants no transfer
        // pending on it at this time.
        return result(libusb_clear_halt(handle_, e->address));
    }

    int reenumerate() override
    {
        int rc;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            if (!handle_)
                return kUsbError;
            rc = libusb_reset_device(handle_);
        }
        // A reset that changes the descriptors makes the device leave and
        // arrive again by itself. Linux resets a device that keeps them in
        // place: the board went through its enumeration all the same, so it
        // is reported gone and arrived as well, and opened afresh.
        if (rc == LIBUSB_ERROR_NOT_FOUND)
            return kUsbOk;
        // Called with the mutex released. The handle stays open here; closing this object is left
        // to its owner.
        if (rc == LIBUSB_SUCCESS && stayed_)
            stayed_(device_);
        return result(rc);
    }

    void close() override
    {
        std::unique_lock<std::recursive_mutex> lock(mutex_);
        if (!handle_)
            return;
        // Set before the cancelling, so that streamed() does not submit a transfer again and new
        // reads are turned away while the wait below gives up the mutex.
        closing_ = true;
        for (Read* read : pending_)
            if (!read->done)
                libusb_cancel_transfer(read->transfer);
        // The transfers must be back from libusb before the handle goes.
        if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return pending_.empty(); })) {
            std::fprintf(stderr, "Halvane: USB device %x: reads still pending at close\n", location_);
            return;
        }
        // The interface is released while the handle is still open, which also gives a detached
        // kernel driver its device back.
        if (claimed_)
            libusb_release_interface(handle_, interface_);
        claimed_ = false;
        libusb_close(handle_);
        handle_ = nullptr;
        // Refs from before the close no longer name a pipe; openInterface() has to run again.
        endpoints_.clear();
    }

private:
    struct Endpoint {
        uint8_t address;
        uint8_t type;
    };
    // One read or stream under way, kept on the stack of the thread that waits for it. The
    // transfer's user_data points here, which is how the completions find their device.
    struct Read {
        LibusbDevice* device;
        int ref;
        libusb_transfer* transfer;
        bool done;
        const ReadSink* sink = nullptr;   // a stream's
        bool cancelled = false;
        int end = kUsbError;              // why a stream ended
    };

    static int statusOf(int status)
    {
        switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return kUsbOk;
        case LIBUSB_TRANSFER_CANCELLED:
            return kUsbAborted;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return kUsbGone;
        case LIBUSB_TRANSFER_STALL:
            return kUsbStall;
        default:
            return kUsbError;
        }
    }

    // A stream's transfer, on the bus's event thread: the data go to the
    // sink here, and the transfer goes out again unless the stream ends.
    // An input transfer on the endpoint, interrupt or bulk as it is.
    void fillIn(libusb_transfer* transfer, const Endpoint& e, uint8_t* buffer, int capacity,
                libusb_transfer_cb_fn callback, Read* read)
    {
        // The time-out of 0 means none: the transfer ends with data, an error or a cancellation.
        if (e.type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
            libusb_fill_interrupt_transfer(transfer, handle_, e.address, buffer, capacity, callback, read, 0);
        else
            libusb_fill_bulk_transfer(transfer, handle_, e.address, buffer, capacity, callback, read, 0);
    }

    static void LIBUSB_CALL streamed(libusb_transfer* transfer)
    {
        Read* read = static_cast<Read*>(transfer->user_data);
        LibusbDevice* self = read->device;
        int end = statusOf(transfer->status);
        // Runs without the mutex, so a slow sink does not hold up other calls on the device. An
        // empty transfer is not passed on, but the stream continues.
        if (end == kUsbOk && transfer->actual_length > 0)
            (*read->sink)(transfer->buffer, transfer->actual_length);
        std::lock_guard<std::recursive_mutex> lock(self->mutex_);
        if (end == kUsbOk) {
            // While the sink runs the transfer is not in flight and cancelling it has no effect,
            // so the request is read from these flags before submitting again.
            if (read->cancelled || self->closing_)
                end = kUsbAborted;
            else if (int rc = libusb_submit_transfer(transfer))
                end = result(rc);
            else
                return;
        }
        read->end = end;
        // Once the mutex is free the waiting streamPipe() may return, taking read, buffer and
        // transfer with it, so nothing may use them after this block.
        read->done = true;
        self->changed_.notify_all();
    }

    // On the bus's event thread.
    static void LIBUSB_CALL completed(libusb_transfer* transfer)
    {
        Read* read = static_cast<Read*>(transfer->user_data);
        LibusbDevice* self = read->device;
        std::lock_guard<std::recursive_mutex> lock(self->mutex_);
        // Status and length stay in the transfer, where the waiting readPipe() picks them up.
        read->done = true;
        self->changed_.notify_all();
    }

    const Endpoint* endpoint(int ref) const
    {
        // The test for less than 1 comes first, so 0 and negative refs never reach the unsigned
        // comparison. The pointer returned holds only as long as endpoints_ is unchanged, so
        // callers keep the mutex while they use it.
        if (ref < 1 || size_t(ref) > endpoints_.size())
            return nullptr;
        return &endpoints_[size_t(ref - 1)];
    }

    libusb_device* device_;
    const uint32_t location_;
    const Stayed stayed_;
    uint16_t vendor_ = 0, product_ = 0, release_ = 0;
    uint8_t configurations_ = 0;

    // Recursive: libusb may complete a cancelled transfer inside libusb_cancel_transfer.
    std::recursive_mutex mutex_;   // guards the fields below
    // The _any kind, as std::condition_variable works only with a lock on a plain std::mutex.
    std::condition_variable_any changed_;
    libusb_device_handle* handle_ = nullptr;
    bool closing_ = false;
    bool claimed_ = false;
    int interface_ = 0;
    std::vector<Endpoint> endpoints_;   // pipe ref i is endpoints_[i - 1]
    // Each entry is put in and taken out by the thread whose stack it points to.
    std::set<Read*> pending_;
};

} // namespace

// One registration with libusb, which keeps a bare pointer to it. The shared pointer in watches_
// keeps that pointer valid, and posted reports hold shared pointers of their own.
struct LibusbBus::Watch : std::enable_shared_from_this<LibusbBus::Watch> {
    Arrival arrived;
    Removal removed;
    libusb_hotplug_callback_handle handle = 0;
    bool alive = true;               // main thread only
    std::set<uint32_t> present;      // main thread only: libusb may report a device twice

    // The device of a watch; once a reset has left it in place, it is
    // reported gone and, as a new device, arrived, on the main thread.
    static std::shared_ptr<LibusbDevice> deviceOf(const std::shared_ptr<Watch>& watch, libusb_device* device,
                                                  uint32_t location)
    {
        // Weak, so that a device somebody still holds does not keep the watch alive; with the
        // watch gone, a reset reports nothing.
        std::weak_ptr<Watch> weak = watch;
        return std::make_shared<LibusbDevice>(device, location, [weak, location](libusb_device* same) {
            std::shared_ptr<Watch> self = weak.lock();
            if (!self)
                return;
            // Made here and not in the posted call, because the new object must take its reference
            // while the old one still holds the device.
            auto board = deviceOf(self, same, location);
            RunLoop::main().post([self, board, location] {
                if (!self->alive)
                    return;
                // Erasing the location first lets the insert below succeed; otherwise the arrival
                // would be dropped as a duplicate.
                if (self->present.erase(location))
                    self->removed(location);
                if (self->present.insert(location).second)
                    self->arrived(board);
            });
        });
    }

    static int LIBUSB_CALL hotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* data)
    {
        std::shared_ptr<Watch> self = static_cast<Watch*>(data)->shared_from_this();
        // Worked out now and captured by value, so the report of a removal needs no libusb device
        // later on.
        const uint32_t location = locationOf(device);
        RunLoop::Callback report;
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
            auto board = deviceOf(self, device, location);
            report = [self, board, location] {
                if (self->alive && self->present.insert(location).second)
                    self->arrived(board);
            };
        } else {
            report = [self, location] {
                if (self->alive && self->present.erase(location))
                    self->removed(location);
            };
        }
        // Devices present at registration are thus known to the client before watch() returns. The
        // flag is per thread, so an event that comes on the event thread at that moment still goes
        // through the run loop.
        if (t_registering)
            report();
        else
            RunLoop::main().post(std::move(report));
        // 0 keeps the callback registered; libusb removes it on any other value.
        return 0;
    }
};

LibusbBus::LibusbBus()
{
    int rc = libusb_init(&context_);
    if (rc != LIBUSB_SUCCESS) {
        std::fprintf(stderr, "Halvane: USB is not available: %s\n", libusb_error_name(rc));
        // A null context marks the bus as unavailable: watch() returns -1 and the destructor has
        // nothing to stop.
        context_ = nullptr;
        return;
    }
    events_ = std::thread([this] { eventLoop(); });
}

LibusbBus::~LibusbBus()
{
    if (!context_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : watches_)
            if (entry.second->alive)
                libusb_hotplug_deregister_callback(context_, entry.second->handle);
    }
    // Set before the interrupt, so that the woken event thread sees it. The thread is joined
    // before libusb_exit because it uses the context, and libusb wants open devices closed by then
    // too.
    stopping_ = true;
    libusb_interrupt_event_handler(context_);
    events_.join();
    libusb_exit(context_);
}

void LibusbBus::eventLoop()
{
    // Without a time-out: libusb keeps its transfer time-outs in a descriptor
    // of the set (a timerfd), and the destructor interrupts the wait.
    if (!libusb_pollfds_handle_timeouts(context_)) {
        while (!stopping_)
            libusb_handle_events_completed(context_, nullptr);
        return;
    }
    // A descriptor libusb added or removed: the poll must see the new set,
    // and libusb's own event descriptor, which is in it, ends that poll.
    static void (*const changed)(void*) = [](void* self) {
        auto* bus = static_cast<LibusbBus*>(self);
        // The flag goes first, so that the poll ended by the interrupt finds it set.
        bus->pollfdsChanged_ = true;
        libusb_interrupt_event_handler(bus->context_);
    };
    libusb_set_pollfd_notifiers(
        context_, [](int, short, void* self) { changed(self); }, [](int, void* self) { changed(self); }, this);
    std::vector<pollfd> fds;
    while (!stopping_) {
        // Cleared before the list is fetched: a change made meanwhile sets it again and leads to
        // another rebuild instead of being lost.
        if (pollfdsChanged_.exchange(false)) {
            fds.clear();
            if (const libusb_pollfd** list = libusb_get_pollfds(context_)) {
                for (const libusb_pollfd** p = list; *p; ++p)
                    fds.push_back(pollfd{(*p)->fd, (*p)->events, 0});
                libusb_free_pollfds(list);
            }
        }
        // Waits without limit. A signal (EINTR) is no failure; the pass goes on and finds nothing
        // to do or handles what is ready.
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            std::fprintf(stderr, "Halvane: USB event wait failed: %s\n", std::strerror(errno));
            break;
        }
        // A zero time-out makes libusb handle what is ready and return, so the waiting is done in
        // poll() alone.
        timeval now{0, 0};
        libusb_handle_events_timeout_completed(context_, &now, nullptr);
    }
    // The notifiers carry a pointer to this bus and are taken off before the thread ends.
    libusb_set_pollfd_notifiers(context_, nullptr, nullptr, nullptr);
}

int LibusbBus::watch(uint16_t vendor, uint16_t product, Arrival arrived, Removal removed)
{
    if (!context_)
        return -1;
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        std::fprintf(stderr, "Halvane: this libusb has no hotplug support\n");
        return -1;
    }
    auto w = std::make_shared<Watch>();
    w->arrived = std::move(arrived);
    w->removed = std::move(removed);
    int id;
    {
        // The lock ends before the registration, which calls the client's arrived from inside; a
        // client that calls watch() or unwatch() there would otherwise block on this mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        id = nextId_++;
        watches_[id] = w;
    }
    t_registering = true;
    // ENUMERATE asks for the matching devices already plugged in, which hotplug() then reports on
    // this thread.
    int rc = libusb_hotplug_register_callback(
        context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
        vendor, product, LIBUSB_HOTPLUG_MATCH_ANY, &Watch::hotplug, w.get(), &w->handle);
    t_registering = false;
    if (rc != LIBUSB_SUCCESS) {
        std::fprintf(stderr, "Halvane: cannot watch USB %04x:%04x: %s\n", vendor, product, libusb_error_name(rc));
        // The entry stays in watches_, and this makes unwatch() and the destructor pass over a
        // handle that was never registered.
        w->alive = false;
        return -1;
    }
    return id;
}

void LibusbBus::unwatch(int id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = watches_.find(id);
    // An unknown id, or one already ended, is ignored, so libusb is not asked to drop the same
    // handle twice.
    if (it == watches_.end() || !it->second->alive)
        return;
    libusb_hotplug_deregister_callback(context_, it->second->handle);
    // Reports still queued on the main loop find this false and do nothing. The entry itself is
    // kept, so the pointer given to libusb remains valid.
    it->second->alive = false;
}

} // namespace platform
