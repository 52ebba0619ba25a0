import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startBackend, stopBackend, type BackendProcess } from '../../test/backendProcess';
import { agentClient } from '../../api/agentClient';
import { resetAccessToken } from '../../api/accessToken';
import { i18n } from '../../i18n';
import { MessageBubble } from '../components/MessageBubble';
import { RunControls } from './components/RunControls';
import { useConversationStore, type ConversationMessage } from '../state/conversationStore';
import { agentActions } from './driver';
import { useAgentRunStore } from './runStore';

// The run driver against the real backend: what it writes into a conversation is shown in the
// language in use, and follows a switch while the bubbles stay on screen.

type ShellWindow = Window & { korvaneShell?: { accessToken: () => Promise<string> } };
const shellWindow = window as ShellWindow;

let backend: BackendProcess;
const pageFetch = globalThis.fetch;

beforeAll(async () => {
  backend = await startBackend({ dataDirPrefix: 'dravik-ui-runtext-' });
  // The page is served by the backend, so its API paths are relative to the backend's origin;
  // the token comes from the shell's bridge as in the desktop window.
  const origin = `http://localhost:${backend.port}`;
  globalThis.fetch = (input, init) =>
    pageFetch(typeof input === 'string' && input.startsWith('/') ? `${origin}${input}` : input, init);
  shellWindow.korvaneShell = { accessToken: () => Promise.resolve(backend.token) };
});

afterAll(async () => {
  globalThis.fetch = pageFetch;
  delete shellWindow.korvaneShell;
  resetAccessToken();
  await stopBackend(backend, 500);
});

beforeEach(async () => {
  await i18n.changeLanguage('zh-CN');
});
afterEach(cleanup);

let serial = 0;

/** A fresh agent conversation; with `server` its session exists on the backend. */
async function conversation(server: boolean): Promise<string> {
  const convId = useConversationStore.getState().createNewConversation('agent');
  if (server) {
    const sessionId = `runtext-${process.pid}-${++serial}`;
    await agentClient.createSession({ type: 'agent', title: 'runtext', id: sessionId });
    useAgentRunStore.getState().update(convId, (run) => ({ ...run, sessionId }));
  }
  return convId;
}

function messagesOf(convId: string): ConversationMessage[] {
  return useConversationStore.getState().conversations.find((c) => c.id === convId)?.messages ?? [];
}

function Bubbles({ convId }: { convId: string }) {
  const messages = useConversationStore((s) => s.conversations.find((c) => c.id === convId)?.messages ?? []);
  return (
    <>
      {messages.map((m) => (
        <MessageBubble key={m.id} message={m} />
      ))}
    </>
  );
}

function shown(): { user: string[]; assistant: string[] } {
  const text = (id: string) => screen.queryAllByTestId(id).map((e) => e.textContent ?? '');
  return { user: text('ai-message-user'), assistant: text('ai-message-assistant') };
}

const unsession = async () => conversation(false);
const withSession = async () => conversation(true);

describe('what the run driver writes follows a language switch', () => {
  it.each([
    {
      name: 'continuing a conversation the server has no session for',
      open: unsession,
      run: (id: string) => agentActions.continueSession(id, '接着算'),
      zh: { user: ['📝 接着算'], assistant: [/^AI.*错误: 当前会话不存在，无法继续执行$/] },
      en: {
        user: ['📝 接着算'],
        assistant: [/^AI.*Error: This session does not exist; the run cannot go on$/],
      },
    },
    {
      name: 'continuing a session without an active run',
      open: withSession,
      run: (id: string) => agentActions.continueSession(id, 'go on'),
      zh: { user: ['📝 go on'], assistant: [/提示: 消息已保存，但当前无活跃执行。请重新启动执行。$/] },
      en: {
        user: ['📝 go on'],
        assistant: [/Note: The message was saved, but no run is active\. Please start the run again\.$/],
      },
    },
    {
      name: 'a revise request',
      open: withSession,
      run: (id: string) => agentActions.revisePlan(id, '按月汇总'),
      zh: { user: ['📝 请按以下要求修订计划：\n按月汇总'] },
      en: { user: ['📝 Please revise the plan as follows:\n按月汇总'] },
    },
  ])('$name', async ({ open, run, zh, en }) => {
    const convId = await open();
    render(<Bubbles convId={convId} />);
    await act(async () => {
      await run(convId);
    });
    const expectShown = (want: { user: string[]; assistant?: RegExp[] }) => {
      const now = shown();
      expect(now.user).toEqual(want.user);
      want.assistant?.forEach((pattern, i) => expect(now.assistant[i]).toMatch(pattern));
    };
    expectShown(zh);
    await act(async () => {
      await i18n.changeLanguage('en-US');
    });
    expectShown(en);
    // What reads the message as it is (copying, the server's copy) keeps the words it was written in.
    expect(messagesOf(convId).some((m) => m.content.includes('📝 '))).toBe(true);
  });

  it.each([
    ['a plan approval the server refuses', (id: string) => agentActions.approvePlan(id)],
    [
      'a tool confirmation the server does not know',
      async (id: string) => {
        useAgentRunStore.getState().update(id, (run) => ({
          ...run,
          confirmation: {
            id: 'no-such-confirmation',
            sessionId: run.sessionId ?? '',
            tool: 'executeQuery',
            args: {},
            type: 'tool_confirmation_required',
          },
        }));
        await agentActions.confirm(id, false);
      },
    ],
  ])('%s: the error frame is re-worded, the server’s own message stays as it came', async (_name, run) => {
    const convId = await withSession();
    render(<Bubbles convId={convId} />);
    await act(async () => {
      await run(convId);
    });
    const error = messagesOf(convId).find((m) => m.id.endsWith('-err'));
    expect(error?.content).toMatch(/^\*\*错误:\*\* ./);
    const serverMessage = (error?.content ?? '').replace('**错误:** ', '');
    expect(shown().assistant.some((t) => t.endsWith(`错误: ${serverMessage}`))).toBe(true);
    await act(async () => {
      await i18n.changeLanguage('en-US');
    });
    const after = shown().assistant;
    expect(after.some((t) => t.endsWith(`Error: ${serverMessage}`))).toBe(true);
    expect(after.some((t) => t.includes('错误:'))).toBe(false);
  });

  it('a refused run control stays worded in the language in use while its card is shown', async () => {
    const convId = await withSession();
    // The page believes the run paused; the server has no run to go on with and refuses.
    useAgentRunStore.getState().update(convId, (run) => ({ ...run, runState: 'paused', mode: 'act' }));
    render(<RunControls convId={convId} />);
    fireEvent.click(screen.getByTestId('run-resume'));
    const error = () => screen.queryByTestId('run-control-error')?.textContent ?? '';
    await waitFor(() => expect(error()).not.toBe(''));
    const zh = error();
    expect(zh).toMatch(/[\u4e00-\u9fa5]/);
    await act(async () => {
      await i18n.changeLanguage('en-US');
    });
    expect(error()).not.toBe(zh);
    expect(error()).not.toMatch(/[\u4e00-\u9fa5]/);
  });
});
