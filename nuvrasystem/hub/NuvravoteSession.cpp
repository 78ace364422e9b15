/*
 * Runs a vote from start command to decoded key presses, delegating packet layout to a parser it
 * owns. For each packet, call isValidPacket first and processResponse once it returns true; the
 * results then stay in the inherited fields until the next packet. Stopping destroys the parser,
 * and starting does not rebuild it.
 */
#include "NuvravoteSession.h"

#include "NuvravoteResponse.h"

namespace Nuvrasystem {

const char* const NuvravoteSession::cmdSingleVoteSession = ":VB";
const char* const NuvravoteSession::cmdMultipleVoteSession = ":VM";

NuvravoteSession::NuvravoteSession(Hub::Type hubType, Hub::ConnectionType connectionType, Hub::VotingMode mode,
                                   Hub::VoteCallback callback, void* user)
    : m_hubType(hubType)
    , m_connectionType(connectionType)
    , m_votingMode(mode)
    , m_parser(NuvravoteResponse::createNuvravoteResponse(hubType, connectionType))
    , m_callback(callback)
    , m_user(user)
{
}

NuvravoteSession::~NuvravoteSession()
{
    delete m_parser;
}

QByteArray NuvravoteSession::startSessionRequest()
{
    if (m_votingMode == Hub::VotingMode_Multiple)
        return QByteArray(cmdMultipleVoteSession) + '\r';
    if (m_votingMode == Hub::VotingMode_Single)
        return QByteArray(cmdSingleVoteSession) + '\r';
    // Other modes send a bare carriage return.
    return QByteArray("\r");
}

QByteArray NuvravoteSession::stopSessionRequest()
{
    delete m_parser;
    // Cleared so that the destructor does not delete the parser twice and later packets are
    // refused.
    m_parser = nullptr;
    return NuvraSession::stopSessionRequest();
}

bool NuvravoteSession::isValidPacket(const QByteArray& packet)
{
    return m_parser && m_parser->isValidPacket(packet);
}

bool NuvravoteSession::processResponse(const QByteArray& packet)
{
    // Does not validate again, because a first-generation parser would reject the packet as a
    // repeat.
    if (!m_parser)
        return false;
    m_deviceAddress = m_parser->getDeviceID(packet);
    m_battery = int(m_parser->getBatteryLow(packet) ? 1 : 0);
    m_vote = voteOfAnswer(m_parser->getAnswer(packet));
    return true;
}

int NuvravoteSession::voteOfAnswer(char answer)
{
    switch (answer) {
    case 1: return 1;
    case 2: return 2;
    // The result is the key's position, not the byte: 4 is the third key. Two keys at once, such
    // as 3, give 0.
    case 4: return 3;
    case 8: return 4;
    case 16: return 5;
    case 32: return 6;
    default: return 0;
    }
}

} // namespace Nuvrasystem
