// The harness end of the fake hidapi's link (HALVANE_HIDSIM), or of the device
// service's simulated bus (HALVANE_SIM) for its HID boards: announces board
// models, hands each report the program sends to the model of its location on
// the harness's own thread, and keeps every line received for the test.
#pragma once

#include "TestPeers.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HidSimHarness;

// One board family played on the link. The callbacks run on the harness thread.
// A board may die before or after its harness: either way no callback runs on
// it once its destructor has begun (a model's own destructor calls leaveHarness
// first, before its members go).
class HidSimBoard {
public:
    virtual ~HidSimBoard() { leaveHarness(); }
    virtual std::string location() const = 0;
    virtual std::string addLine() const = 0;   // "add hid <location> <vendor> <product> <page> <usage> <descriptor>"
    virtual void output(HidSimHarness&, const std::vector<uint8_t>& /*report*/) {}
    virtual void feature(HidSimHarness&, const std::vector<uint8_t>& /*report*/) {}
    virtual void getFeature(HidSimHarness&, uint8_t /*reportId*/, size_t /*length*/) {}

protected:
    // Waits for a callback in progress and takes the board off its harness.
    void leaveHarness();

private:
    friend class HidSimHarness;
    HidSimHarness* harness_ = nullptr;   // guarded by the harness's dispatch lock
};

class HidSimHarness {
    friend class HidSimBoard;

public:
    // Who connects: the fake hidapi waits for "ready" after the boards present;
    // the service sends "ready" itself.
    enum class Peer { FakeHidapi, Service };

    explicit HidSimHarness(const std::string& socketPath);   // listens at once
    ~HidSimHarness();

    const std::string& path() const { return peer_.path(); }
    // Boards attached before start are announced at start, later ones at once.
    // The harness does not own them; they must outlive it or be detached.
    void attach(HidSimBoard* board);
    void detach(HidSimBoard* board);   // announced as removed

    // Accepts the peer on the harness thread, announces the boards attached so
    // far (then "ready" to the fake hidapi) and answers from then on; returns at once.
    void start(Peer peer = Peer::FakeHidapi, int acceptTimeoutMs = 10000);
    // Whether the peer connected (and, for the service, said "ready").
    bool waitConnected(int timeoutMs = 10000) const;

    bool sendLine(const std::string& line);   // thread-safe
    bool input(const std::string& location, const std::vector<uint8_t>& report);
    bool remove(const std::string& location);
    bool featureReply(const std::string& location, const std::vector<uint8_t>& report);
    // Fake hidapi only: the next output report to that board returns result
    // (fewer bytes than given: a short write; -1: a failed one).
    bool failNextWrite(const std::string& location, int result);
    // The same for the next feature report sent to that board.
    bool failNextFeature(const std::string& location, int result);
    // Fake hidapi only: output reports to that board leave at most one per
    // interval (0: unpaced); an announcement of the board anew clears it.
    bool paceOutputs(const std::string& location, unsigned microseconds);
    // Fake hidapi only: returns once the fake has handled every line sent before.
    bool sync(int timeoutMs = 5000);

    // Waits until the peer has hung up (its process ended) and every line it
    // sent has been handed to the boards.
    bool waitPeerGone(int timeoutMs = 10000) const;

    // Every line received so far, in order.
    std::vector<std::string> received() const;
    // Output reports received for a location, in order.
    std::vector<std::vector<uint8_t>> outputs(const std::string& location) const;
    // Waits until count received lines satisfy match.
    bool waitForLines(const std::function<bool(const std::string&)>& match, size_t count = 1,
                      int timeoutMs = 5000) const;
    bool waitForOutputs(const std::string& location, size_t count, int timeoutMs = 5000) const;

private:
    void forget(HidSimBoard* board);
    void readLoop(int acceptTimeoutMs);
    bool announce();
    void dispatch(const std::string& line);
    HidSimBoard* boardAt(const std::string& location);

    LinePeer peer_;
    std::thread reader_;
    bool stopping_ = false;   // set under lock_
    mutable std::mutex lock_;   // guards boards_, lines_, pings_, stopping_ and the connection flags
    mutable std::condition_variable changed_;
    std::map<std::string, HidSimBoard*> boards_;
    std::vector<std::string> lines_;
    unsigned pings_ = 0;
    std::mutex sendLock_;   // one line at a time on the socket
    std::recursive_mutex dispatchLock_;   // held while a board's callback runs; guards boards' harness_
    bool started_ = false;     // boards announced: later ones are announced at once
    bool connected_ = false;
    bool peerGone_ = false;
    bool acceptFailed_ = false;
    Peer peerKind_ = Peer::FakeHidapi;
};
