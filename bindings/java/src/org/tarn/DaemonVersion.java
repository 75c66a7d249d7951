package org.tarn;

import java.util.List;
import java.util.Objects;

/**
 * The daemon's version and the features it was built with ("aria2.getVersion").
 * Immutable; built by the library in the call that read it.
 */
public final class DaemonVersion {
    private final String version;
    private final List<String> enabledFeatures;

    DaemonVersion(String version, List<String> enabledFeatures) {
        this.version = version;
        this.enabledFeatures = enabledFeatures;
    }

    /**
     * The version, such as "1.36.0".
     *
     * @return the version, such as "1.36.0"
     */
    public String version() {
        return version;
    }

    /**
     * The features, such as "BitTorrent", as an unmodifiable list.
     *
     * @return the features, such as "BitTorrent", as an unmodifiable list
     */
    public List<String> enabledFeatures() {
        return enabledFeatures;
    }

    @Override
    public boolean equals(Object other) {
        if (this == other) return true;
        if (!(other instanceof DaemonVersion)) return false;
        DaemonVersion o = (DaemonVersion) other;
        return version.equals(o.version) && enabledFeatures.equals(o.enabledFeatures);
    }

    @Override
    public int hashCode() {
        return Objects.hash(version, enabledFeatures);
    }

    @Override
    public String toString() {
        return "DaemonVersion{" + "version=" + version + " " + "enabledFeatures=" + enabledFeatures + "}";
    }
}
