/*
 * The default implementation is built only while impl_ is empty, so one set before the first input
 * call prevents that.
 */
#include "XInputSimulator.h"

XInputSimulator& XInputSimulator::getInstance()
{
    static XInputSimulator instance;
    return instance;
}

void XInputSimulator::setImplementation(std::unique_ptr<XInputSimulatorImpl> impl)
{
    impl_ = std::move(impl);
}

XInputSimulatorImpl& XInputSimulator::impl()
{
    if (!impl_)
        impl_ = makeDefaultInputSimulator();
    return *impl_;
}
