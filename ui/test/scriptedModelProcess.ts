// Starts the project's scripted chat-completions service (scriptedModel.mjs) on a free loopback
// port for the Vitest suites and the browser journeys; the relay and the panel talk to it as
// they would to a real model service.
import { spawn, type ChildProcess } from 'node:child_process';
import { resolve } from 'node:path';

export interface ModelRule {
  match?: {
    lastUser?: string;
    lastUserRegex?: string;
    toolResult?: string;
    turn?: number;
    stream?: boolean;
    times?: number;
  };
  reply: {
    status?: number;
    errorBody?: string;
    text?: string;
    chunks?: string[];
    reasoning?: string[];
    toolCalls?: { id?: string; name: string; arguments: unknown }[];
    delayMs?: number;
    headerDelayMs?: number;
    hang?: boolean;
    raw?: string;
    rawContentType?: string;
    repeat?: { text: string; times: number };
    closeAfter?: number;
  };
}

export interface RecordedRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
  at: number;
  closed: boolean;
  finished: boolean;
  chunksSent: number;
}

export interface ScriptedModel {
  port: number;
  /** The base URL a user would configure. */
  baseUrl: string;
  setRules: (rules: ModelRule[]) => Promise<void>;
  requests: () => Promise<RecordedRequest[]>;
  stop: () => Promise<void>;
}

/** A rule that answers the model's turn `n` with one call of the tool `name`. */
export function toolTurn(n: number, name: string, args: Record<string, unknown>): ModelRule {
  return { match: { turn: n }, reply: { toolCalls: [{ name, arguments: args }] } };
}

const script = resolve(import.meta.dirname, 'scriptedModel.mjs');

export async function startScriptedModel(): Promise<ScriptedModel> {
  const child: ChildProcess = spawn(process.execPath, [script], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const port = await new Promise<number>((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`the scripted model did not start:\n${output}`)), 15_000);
    child.stdout?.on('data', (d: Buffer) => {
      output += d.toString();
      const m = /listening on port (\d+)/.exec(output);
      if (m?.[1]) {
        clearTimeout(timer);
        done(Number(m[1]));
      }
    });
    child.stderr?.on('data', (d: Buffer) => (output += d.toString()));
    child.on('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`the scripted model exited with ${code}:\n${output}`));
    });
  });
  const control = `http://127.0.0.1:${port}`;
  return {
    port,
    baseUrl: `${control}/v1/`,
    setRules: async (rules) => {
      await fetch(`${control}/__rules`, { method: 'PUT', body: JSON.stringify(rules) });
    },
    requests: async () => (await (await fetch(`${control}/__requests`)).json()) as RecordedRequest[],
    stop: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGKILL');
      await exited;
    },
  };
}
