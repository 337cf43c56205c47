#include "sim/udp_service.h"

#include <sys/socket.h>

namespace finsim {

// One call takes all the datagrams waiting, up to a batch, so a lone
// request costs one receive; the level-triggered loop comes back for more.
void UdpService::ReadWaiting() {
    for (int batch = 0; batch < BATCHES; ++batch) {
        Peer peers[BATCH];
        iovec parts[BATCH];
        mmsghdr messages[BATCH] = {};
        for (int i = 0; i < BATCH; ++i) {
            parts[i] = {datagrams_[i], BUFFER};
            messages[i].msg_hdr.msg_name = &peers[i].address;
            messages[i].msg_hdr.msg_namelen = sizeof peers[i].address;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // MSG_TRUNC makes each length the datagram's own, even when cut.
        const int count = ::recvmmsg(socket_.Get(), messages, BATCH, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        for (int i = 0; i < count; ++i) {
            peers[i].addressLength = messages[i].msg_hdr.msg_namelen;
            // A datagram cut at the buffer is longer than any frame and still reads as too long.
            const size_t length = messages[i].msg_len < BUFFER ? messages[i].msg_len : BUFFER;
            answering_.ServeFrame(peers[i], datagrams_[i], length);
        }
        if (count < BATCH) {
            return;
        }
    }
}

void UdpService::Send(const Peer &peer, const uint8_t *bytes, size_t length) {
    ::sendto(socket_.Get(), bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr *>(&peer.address), peer.addressLength);
}

} // namespace finsim
