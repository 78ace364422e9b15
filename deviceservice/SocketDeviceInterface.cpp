#include "SocketDeviceInterface.h"

#include "Log.h"

#include <sys/socket.h>
#include <unistd.h>

void SocketDeviceInterface::ForwardDeviceData(const unsigned char* packet, unsigned char length)
{
    if (!packet || length == 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        ssize_t sent = send(*it, packet, length, MSG_NOSIGNAL);
        if (sent != length) {
            hvlog(1, kLogClient, "Dropping client %d: send failed.\n", *it);
            shutdown(*it, SHUT_RDWR);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}
