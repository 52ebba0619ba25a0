// Korvane Desktop as a sub-agent of OpenClaw: a data-analysis task becomes a run in the
// workbench on this machine. The plugin can start a run and read it, nothing more: plans go
// ahead on their own, but every change to data waits for the user's confirmation in Korvane.
import { readFile } from 'node:fs/promises';

const LOOPBACK = /^http:\/\/(127\.0\.0\.1|localhost):\d+\/?$/;
const FINAL = new Set(['completed', 'failed', 'cancelled']);

async function settings(config) {
  const baseUrl = String(config?.baseUrl ?? 'http://127.0.0.1:8899');
  // The token only ever travels to the workbench on this machine.
  if (!LOOPBACK.test(baseUrl)) throw new Error(`Korvane baseUrl must be a loopback address, not ${baseUrl}`);
  if (!config?.tokenFile) throw new Error('Korvane has not configured this plugin yet: install it from Korvane Desktop.');
  const token = (await readFile(config.tokenFile, 'utf8')).trim();
  return {
    baseUrl: baseUrl.replace(/\/$/, ''),
    token,
    pollMs: Math.max(1, Number(config.pollSeconds ?? 2)) * 1000,
    timeoutMs: Math.max(10, Number(config.timeoutSeconds ?? 900)) * 1000,
  };
}

async function call(s, method, path, body) {
  const response = await fetch(`${s.baseUrl}${path}`, {
    method,
    headers: { Authorization: `Bearer ${s.token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(payload.error || `Korvane answered ${response.status}`);
  return payload;
}

function report(run) {
  const lines = [`Korvane run ${run.runId}: ${run.state}`];
  if (run.summary) lines.push(run.summary);
  if (run.state === 'awaiting_confirmation')
    lines.push('The run waits for the user to confirm a step in Korvane Desktop.');
  if (run.state === 'clarifying' && run.pendingClarification?.question)
    lines.push(`Korvane asks the user: ${run.pendingClarification.question}`);
  if (run.error) lines.push(`Error: ${run.error}`);
  return lines.join('\n');
}

export async function analyze(config, { task, title, connection }) {
  const s = await settings(config);
  let run = await call(s, 'POST', '/api/openclaw/plugin/runs', { task, title, connection, channel: 'openclaw' });
  const deadline = Date.now() + s.timeoutMs;
  while (!FINAL.has(run.state) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, s.pollMs));
    run = await call(s, 'GET', `/api/openclaw/plugin/runs/${encodeURIComponent(run.runId)}`);
  }
  return run;
}

export default function register(api) {
  api.registerTool({
    name: 'korvane_analyze',
    description:
      'Hand a data-analysis, metric breakdown or insight task to Korvane Desktop, which queries the ' +
      "user's warehouse and answers with its findings. Changes to data need the user's approval in Korvane.",
    parameters: {
      type: 'object',
      required: ['task'],
      properties: {
        task: { type: 'string', description: 'What to find out, in the words of the request.' },
        title: { type: 'string' },
        connection: { type: 'string', description: 'The Korvane connection to use, by name.' },
      },
    },
    async execute(_id, params) {
      const run = await analyze(api.pluginConfig ?? api.config, params);
      return { content: [{ type: 'text', text: report(run) }] };
    },
  });
}
