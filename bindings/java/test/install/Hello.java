import java.util.List;
import org.tarn.Tarn;
import org.tarn.TarnException;
import org.tarn.Task;

/** A program outside the tree: the installed jar and libraries, nothing else. */
public class Hello {
    public static void main(String[] args) throws TarnException {
        Tarn.useFake();
        Tarn.setEndpoint("http://127.0.0.1:6800/jsonrpc");
        Tarn.fakeRoute("aria2.tellActive", null, 200, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":"
                + "[{\"gid\":\"2089b05ecca3d829\",\"status\":\"active\",\"totalLength\":\"4\","
                + "\"completedLength\":\"1\",\"files\":[{\"path\":\"/d/h\u00e9llo.bin\"}]}]}");
        List<Task> tasks = Tarn.tellActive();
        Task t = tasks.get(0);
        System.out.println("tarn " + Tarn.version() + ": " + t.gid() + " " + t.displayName() + " "
                + t.progressPermille() + "\u2030");
    }
}
