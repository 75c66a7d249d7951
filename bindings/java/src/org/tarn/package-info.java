/**
 * Java binding of the tarn library, a client of the aria2 download daemon's
 * JSON-RPC interface. {@link org.tarn.Tarn} holds the operations; the
 * application supplies the HTTP side as a {@link org.tarn.Transport}.
 * Every call may come from any thread and calls run one at a time; never call
 * from an Android UI thread.
 */
package org.tarn;
