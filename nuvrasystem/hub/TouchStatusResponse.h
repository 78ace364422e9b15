// Answer to ":QT", also sent by the board when touch starts or stops:
// exactly [8][0xA5][DSP version][DSP build][FPGA version][FPGA build][status][touches].
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class TouchStatusResponse : public HubResponse {
public:
    TouchStatusResponse();
    explicit TouchStatusResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);

    quint8 DSPVersion() const { return m_dspVersion; }
    quint8 DSPBuild() const { return m_dspBuild; }
    quint8 FPGAVersion() const { return m_fpgaVersion; }
    quint8 FPGABuild() const { return m_fpgaBuild; }
    quint8 status() const { return m_status; }   // 5 running, 0 stopped
    quint8 numTouches() const { return m_numTouches; }

private:
    quint8 m_dspVersion = 0;
    quint8 m_dspBuild = 0;
    quint8 m_fpgaVersion = 0;
    quint8 m_fpgaBuild = 0;
    quint8 m_status = 0;
    quint8 m_numTouches = 0;
};

} // namespace Nuvrasystem
