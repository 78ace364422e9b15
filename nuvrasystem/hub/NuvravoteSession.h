// A classic vote: every handset key press arrives as a vote packet, decoded
// by the parser of the hub's kind.
#pragma once

#include "Hub.h"
#include "NuvraSession.h"

namespace Nuvrasystem {

class NuvravoteResponse;

class NuvravoteSession : public NuvraSession {
    Q_OBJECT
public:
    static const char* const cmdSingleVoteSession;
    static const char* const cmdMultipleVoteSession;

    NuvravoteSession(Hub::Type hubType, Hub::ConnectionType connectionType, Hub::VotingMode mode,
                     Hub::VoteCallback callback, void* user);
    ~NuvravoteSession() override;

    QByteArray startSessionRequest() override;
    // Ends the parser and its filter: the session accepts nothing afterwards.
    QByteArray stopSessionRequest() override;
    bool processResponse(const QByteArray& packet) override;
    bool isValidPacket(const QByteArray& packet) override;

    Hub::VoteCallback callback() const { return m_callback; }
    void* user() const { return m_user; }

    // The vote of an answer byte holding one key as one set bit: 1 to 6, else 0.
    static int voteOfAnswer(char answer);

private:
    Hub::Type m_hubType;
    Hub::ConnectionType m_connectionType;
    Hub::VotingMode m_votingMode;
    NuvravoteResponse* m_parser;
    Hub::VoteCallback m_callback;
    void* m_user;
};

} // namespace Nuvrasystem
