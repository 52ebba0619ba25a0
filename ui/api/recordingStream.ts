// Test support: a stream client whose deliveries are kept for the test to read.
import { EventStreamClient, type ConnectOptions, type StreamEvent } from './eventStream';

/** Connects a client that records every event it delivers and the message of each error. */
export function connectRecording(url: string, options?: ConnectOptions) {
  const events: StreamEvent[] = [];
  const errors: string[] = [];
  const client = new EventStreamClient();
  client.connect(
    url,
    (e) => events.push(e),
    (e) => errors.push(e.message),
    options,
  );
  return { client, events, errors };
}
