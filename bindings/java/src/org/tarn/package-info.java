/**
 * Java binding of the tarn library, a client of the aria2 download daemon's
 * JSON-RPC interface. {@link org.tarn.Tarn} holds the operations; the
 * application supplies the HTTP side as a {@link org.tarn.Transport}.
 * Every call may come from any thread. The calls of one client run one at a
 * time (the static {@link org.tarn.Tarn} is one client, the default one),
 * each {@link org.tarn.TarnClient}'s in parallel with the others'; never call
 * from an Android UI thread.
 */
package org.tarn;
