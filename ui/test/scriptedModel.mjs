// A chat-completions service on loopback that answers by script, so that the relay, the chat and
// the agent can be tested without any outside model. It speaks the OpenAI-compatible protocol
// (streamed and not) and records every request it receives, headers included.
//
//   node scriptedModel.mjs [--port=N]      prints "scripted-model listening on port N"
//
// Control endpoints (JSON):
//   PUT    /__rules     replaces the rules: [{ match?, reply }]; the first rule that matches answers
//   GET    /__requests  the recorded requests, oldest first
//   DELETE /__requests  forgets them
//
// match: { lastUser?: text contained in the last user message, lastUserRegex?: a regular
//          expression, toolResult?: text contained in the last tool message, turn?: 1 + the
//          number of assistant messages, stream?: true|false, times?: how often the rule answers }
// reply: { status?, errorBody?: text of an error answer, text?: the answer, chunks?: its pieces,
//          reasoning?: reasoning pieces sent first, toolCalls?: [{ id?, name, arguments }],
//          delayMs?: pause before each piece, headerDelayMs?: pause before the headers,
//          hang?: never answer, raw?: a body sent as it is (status 200), rawContentType?,
//          repeat?: { text, times } an answer made of one piece repeated, closeAfter?: drop the
//          connection after that many pieces }
import { Buffer } from 'node:buffer';
import console from 'node:console';
import { createServer } from 'node:http';
import process from 'node:process';
import { setTimeout as sleep } from 'node:timers/promises';
import { URL } from 'node:url';

let rules = [];
const requests = [];
let sequence = 0;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

function sendJson(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function textOf(message) {
  if (!message) return '';
  if (typeof message.content === 'string') return message.content;
  if (Array.isArray(message.content))
    return message.content.map((p) => (typeof p?.text === 'string' ? p.text : '')).join('');
  return '';
}

function lastOfRole(messages, role) {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i]?.role === role) return messages[i];
  return undefined;
}

function matches(rule, body) {
  const m = rule.match ?? {};
  const messages = Array.isArray(body?.messages) ? body.messages : [];
  const lastUser = textOf(lastOfRole(messages, 'user'));
  if (m.lastUser !== undefined && !lastUser.includes(m.lastUser)) return false;
  if (m.lastUserRegex !== undefined && !new RegExp(m.lastUserRegex).test(lastUser)) return false;
  if (m.toolResult !== undefined && !textOf(lastOfRole(messages, 'tool')).includes(m.toolResult))
    return false;
  if (m.turn !== undefined && m.turn !== 1 + messages.filter((x) => x?.role === 'assistant').length)
    return false;
  if (m.stream !== undefined && m.stream !== (body?.stream === true)) return false;
  if (m.times !== undefined && (rule.used ?? 0) >= m.times) return false;
  return true;
}

function chooseReply(body) {
  for (const rule of rules) {
    if (matches(rule, body)) {
      rule.used = (rule.used ?? 0) + 1;
      return rule.reply ?? {};
    }
  }
  const lastUser = textOf(lastOfRole(Array.isArray(body?.messages) ? body.messages : [], 'user'));
  return { text: `Echo: ${lastUser}` };
}

function contentPieces(reply) {
  if (Array.isArray(reply.chunks)) return reply.chunks.map(String);
  if (reply.repeat) return Array.from({ length: reply.repeat.times }, () => String(reply.repeat.text));
  if (typeof reply.text === 'string') return [reply.text];
  return [];
}

function toolCallsOf(reply) {
  return (reply.toolCalls ?? []).map((call, index) => ({
    index,
    id: call.id ?? `call_${index + 1}`,
    type: 'function',
    function: {
      name: call.name,
      arguments: typeof call.arguments === 'string' ? call.arguments : JSON.stringify(call.arguments ?? {}),
    },
  }));
}

function chunkFrame(id, model, delta, finishReason = null) {
  const chunk = {
    id,
    object: 'chat.completion.chunk',
    created: Math.floor(Date.now() / 1000),
    model,
    choices: [{ index: 0, delta, finish_reason: finishReason }],
  };
  return `data: ${JSON.stringify(chunk)}\n\n`;
}

async function answer(req, res, record, body) {
  const reply = chooseReply(body);
  record.reply = reply.status ? `status ${reply.status}` : reply.hang ? 'hang' : 'ok';
  if (reply.hang) return; // the connection stays open until the caller gives up
  if (reply.headerDelayMs) await sleep(reply.headerDelayMs);
  if (record.closed) return;
  if (reply.status && reply.status >= 400) {
    const text = reply.errorBody ?? JSON.stringify({ error: { message: `scripted error ${reply.status}` } });
    res.writeHead(reply.status, { 'Content-Type': 'application/json' });
    res.end(text);
    return;
  }
  if (typeof reply.raw === 'string') {
    res.writeHead(200, { 'Content-Type': reply.rawContentType ?? 'text/plain' });
    res.end(reply.raw);
    return;
  }
  const model = typeof body?.model === 'string' ? body.model : 'scripted';
  const id = `chatcmpl-${++sequence}`;
  const pieces = contentPieces(reply);
  const reasoning = (reply.reasoning ?? []).map(String);
  const toolCalls = toolCallsOf(reply);
  if (body?.stream !== true) {
    const message = { role: 'assistant', content: pieces.join('') };
    if (reasoning.length) message.reasoning_content = reasoning.join('');
    if (toolCalls.length)
      message.tool_calls = toolCalls.map((call) => ({
        id: call.id,
        type: call.type,
        function: call.function,
      }));
    sendJson(res, 200, {
      id,
      object: 'chat.completion',
      created: Math.floor(Date.now() / 1000),
      model,
      choices: [{ index: 0, message, finish_reason: toolCalls.length ? 'tool_calls' : 'stop' }],
      usage: { prompt_tokens: 1, completion_tokens: pieces.length, total_tokens: 1 + pieces.length },
    });
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  res.flushHeaders();
  const frames = [chunkFrame(id, model, { role: 'assistant', content: '' })];
  for (const r of reasoning) frames.push(chunkFrame(id, model, { reasoning_content: r }));
  for (const p of pieces) frames.push(chunkFrame(id, model, { content: p }));
  if (toolCalls.length) frames.push(chunkFrame(id, model, { tool_calls: toolCalls }));
  frames.push(chunkFrame(id, model, {}, toolCalls.length ? 'tool_calls' : 'stop'));
  frames.push('data: [DONE]\n\n');
  let sent = 0;
  for (const frame of frames) {
    if (record.closed) return;
    // The opening role chunk goes out at once, like real services; pauses come before content.
    if (reply.delayMs && sent > 0) await sleep(reply.delayMs);
    if (reply.closeAfter !== undefined && sent >= reply.closeAfter) {
      res.socket?.destroy();
      return;
    }
    // Each piece leaves before the next step, so a scripted hang-up never swallows it.
    await new Promise((r) => res.write(frame, r));
    if (
      record.firstContentAt === undefined &&
      frame.includes('"content":"') &&
      !frame.includes('"content":""')
    )
      record.firstContentAt = Date.now();
    record.chunksSent = ++sent;
  }
  record.finished = true;
  res.end();
}

const server = createServer(async (req, res) => {
  try {
    const url = new URL(req.url ?? '/', 'http://localhost');
    if (url.pathname === '/__rules' && req.method === 'PUT') {
      const parsed = JSON.parse(await readBody(req));
      rules = Array.isArray(parsed) ? parsed : [];
      sendJson(res, 200, { rules: rules.length });
      return;
    }
    if (url.pathname === '/__requests') {
      if (req.method === 'DELETE') requests.length = 0;
      sendJson(res, 200, requests);
      return;
    }
    const text = await readBody(req);
    let body = null;
    try {
      body = text ? JSON.parse(text) : null;
    } catch {
      body = null;
    }
    const record = {
      method: req.method,
      path: url.pathname,
      headers: req.headers,
      body: body ?? text,
      at: Date.now(),
      closed: false,
      finished: false,
      chunksSent: 0,
    };
    requests.push(record);
    // The caller went away before the answer ended: the relay must not keep the model busy.
    res.on('close', () => {
      if (!record.finished) {
        record.closed = true;
        record.closedAt = Date.now();
      }
    });
    if (req.method === 'POST' && url.pathname.endsWith('/chat/completions')) {
      await answer(req, res, record, body);
      return;
    }
    if (req.method === 'GET' && url.pathname.endsWith('/models')) {
      record.finished = true;
      sendJson(res, 200, { object: 'list', data: [{ id: 'scripted', object: 'model' }] });
      return;
    }
    record.finished = true;
    sendJson(res, 404, { error: { message: `no route for ${req.method} ${url.pathname}` } });
  } catch (error) {
    if (!res.headersSent) sendJson(res, 500, { error: { message: String(error) } });
    else res.destroy();
  }
});

const portArg = process.argv.find((a) => a.startsWith('--port='));
server.listen(portArg ? Number(portArg.slice(7)) : 0, '127.0.0.1', () => {
  const address = server.address();
  console.log(
    `scripted-model listening on port ${typeof address === 'object' && address ? address.port : 0}`,
  );
});
process.on('SIGTERM', () => {
  server.closeAllConnections();
  server.close(() => process.exit(0));
});
