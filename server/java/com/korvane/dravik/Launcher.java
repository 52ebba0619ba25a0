package com.korvane.dravik;

import java.io.File;
import java.net.URISyntaxException;
import java.util.concurrent.CountDownLatch;

/**
 * Starts the Korvane backend, which is native code next to this archive. The JVM process is the
 * server: its standard streams are the server's log and ending the process ends the server.
 */
public final class Launcher {
  private Launcher() {}

  private static native int run(String[] args, String resourcesDir);

  private static native void stop();

  public static void main(String[] args) throws Exception {
    File jar;
    try {
      jar = new File(Launcher.class.getProtectionDomain().getCodeSource().getLocation().toURI());
    } catch (URISyntaxException e) {
      throw new IllegalStateException("cannot locate the server archive", e);
    }
    String os = System.getProperty("os.name", "").toLowerCase();
    String libName = os.contains("win") ? "dravik_server.dll" : "libdravik_server.so";
    File lib = new File(jar.getParentFile(), libName);
    if (!lib.isFile()) {
      System.err.println("[dravik] native server library not found: " + lib.getAbsolutePath());
      System.exit(1);
    }
    System.load(lib.getAbsolutePath());

    // SIGTERM and Ctrl+C reach the JVM first: ask the server to stop and let the JVM exit only
    // once the server has closed its stores.
    CountDownLatch finished = new CountDownLatch(1);
    Runtime.getRuntime()
        .addShutdownHook(
            new Thread(
                () -> {
                  stop();
                  try {
                    finished.await();
                  } catch (InterruptedException ignored) {
                    Thread.currentThread().interrupt();
                  }
                }));
    int code;
    try {
      code = run(args, System.getProperty("dravik.app.resources", ""));
    } finally {
      finished.countDown();
    }
    System.out.flush();
    System.exit(code);
  }
}
