// Every reply parser and reply queue over one packet: none may read past it.
#include "BoardInfoResponse.h"
#include "DeviceCountResponse.h"
#include "InformationResponse.h"
#include "NameAndFreeStoreResponse.h"
#include "OKResponse.h"
#include "RegisteredBoardResponse.h"
#include "RegisteredExpressionResponse.h"
#include "RegisteredSlateResponse.h"
#include "RegisteredVoteResponse.h"
#include "ResponseHandler.h"
#include "TouchStatusResponse.h"

#include <cstddef>
#include <cstdint>

using namespace Nuvrasystem;

namespace {

// Volatile makes each write observable, so the compiler cannot drop the parsing whose results end
// up here.
volatile quint64 sink;

// Reads the fields common to the registered device replies, whether or not the reply is valid.
void use(const RegisteredDeviceResponse& r)
{
    sink += r.uid() + r.address() + quint64(r.productID()) + quint64(r.name().size()) +
            quint64(r.extendedSerialNumber().size()) + r.isValid();
}

// Puts the input through the queue of T and parses only what the queue hands back, so T may see
// other bytes than in the direct parses below.
template <typename T>
void queue(const QByteArray& packet)
{
    ResponseHandler<T> handler;
    handler.storePacket(packet);
    QByteArray taken;
    if (handler.getNextPacket(&taken, 0))
        sink += T(taken).isValid();
}

} // namespace

// libFuzzer calls this once per input. The accessors are read even for refused packets, because
// the defaults must be readable too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // This constructor copies the bytes, so the parsers work on a buffer separate from the one
    // libFuzzer owns.
    const QByteArray packet(reinterpret_cast<const char*>(data), int(size));
    sink += OKResponse(packet).isValid();
    const InformationResponse info(packet);
    sink += quint64(info.votingDevicesInUse() + info.votingDeviceCapacity() + info.hubState());
    const NameAndFreeStoreResponse name(packet);
    sink += quint64(name.name().size() + name.freeStore().size());
    sink += DeviceCountResponse(packet).count();
    const TouchStatusResponse touch(packet);
    sink += touch.status() + touch.numTouches();
    const BoardInfoResponse board(packet);
    sink += quint64(board.version() + board.boardSize());
    use(RegisteredVoteResponse(packet));
    const RegisteredExpressionResponse expression(packet);
    use(expression);
    sink += quint64(expression.subType());
    use(RegisteredBoardResponse(packet));
    const RegisteredSlateResponse slate(packet);
    use(slate);
    sink += quint64(slate.state());
    queue<OKResponse>(packet);
    queue<RegisteredVoteResponse>(packet);
    queue<RegisteredExpressionResponse>(packet);
    // Zero tells libFuzzer that the input was handled normally.
    return 0;
}
