package org.tarn;

import java.util.Objects;

/**
 * One peer of a BitTorrent download ("aria2.getPeers").
 * Immutable; built by the library in the call that read it.
 */
public final class Peer {
    private final String peerId;
    private final String ip;
    private final long port;
    private final String bitfield;
    private final boolean amChoking;
    private final boolean peerChoking;
    private final long downloadSpeed;
    private final long uploadSpeed;
    private final boolean seeder;

    Peer(String peerId, String ip, long port, String bitfield, boolean amChoking, boolean peerChoking, long downloadSpeed, long uploadSpeed, boolean seeder) {
        this.peerId = peerId;
        this.ip = ip;
        this.port = port;
        this.bitfield = bitfield;
        this.amChoking = amChoking;
        this.peerChoking = peerChoking;
        this.downloadSpeed = downloadSpeed;
        this.uploadSpeed = uploadSpeed;
        this.seeder = seeder;
    }

    /**
     * The peer's id, percent-encoded.
     *
     * @return the peer's id, percent-encoded
     */
    public String peerId() {
        return peerId;
    }

    /**
     * The peer's address.
     *
     * @return the peer's address
     */
    public String ip() {
        return ip;
    }

    /**
     * The peer's port.
     *
     * @return the peer's port
     */
    public long port() {
        return port;
    }

    /**
     * The pieces the peer has, in hexadecimal.
     *
     * @return the pieces the peer has, in hexadecimal
     */
    public String bitfield() {
        return bitfield;
    }

    /**
     * Whether this daemon chokes the peer.
     *
     * @return whether this daemon chokes the peer
     */
    public boolean amChoking() {
        return amChoking;
    }

    /**
     * Whether the peer chokes this daemon.
     *
     * @return whether the peer chokes this daemon
     */
    public boolean peerChoking() {
        return peerChoking;
    }

    /**
     * The speed from the peer, bytes per second.
     *
     * @return the speed from the peer, bytes per second
     */
    public long downloadSpeed() {
        return downloadSpeed;
    }

    /**
     * The speed to the peer, bytes per second.
     *
     * @return the speed to the peer, bytes per second
     */
    public long uploadSpeed() {
        return uploadSpeed;
    }

    /**
     * Whether the peer has every piece.
     *
     * @return whether the peer has every piece
     */
    public boolean seeder() {
        return seeder;
    }

    @Override
    public boolean equals(Object other) {
        if (this == other) return true;
        if (!(other instanceof Peer)) return false;
        Peer o = (Peer) other;
        return peerId.equals(o.peerId) && ip.equals(o.ip) && port == o.port && bitfield.equals(o.bitfield) && amChoking == o.amChoking && peerChoking == o.peerChoking && downloadSpeed == o.downloadSpeed && uploadSpeed == o.uploadSpeed && seeder == o.seeder;
    }

    @Override
    public int hashCode() {
        return Objects.hash(peerId, ip, port, bitfield, amChoking, peerChoking, downloadSpeed, uploadSpeed, seeder);
    }

    @Override
    public String toString() {
        return "Peer{" + "peerId=" + peerId + " " + "ip=" + ip + " " + "port=" + port + " " + "bitfield=" + bitfield + " " + "amChoking=" + amChoking + " " + "peerChoking=" + peerChoking + " " + "downloadSpeed=" + downloadSpeed + " " + "uploadSpeed=" + uploadSpeed + " " + "seeder=" + seeder + "}";
    }
}
