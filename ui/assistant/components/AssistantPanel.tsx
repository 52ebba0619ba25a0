import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useLayoutStore } from '../../workbench/state/layoutStore';
import { deleteLocalConversation, hasAgentDriver, sendNewMessage, stopActive } from '../state/chatActions';
import {
  activeConversation,
  isNewConversationTitle,
  newConversationTitle,
  useConversationStore,
  type ConversationMode,
} from '../state/conversationStore';
import { clampPanelWidth, toggledPanelWidth, usePanelStore, PANEL_MIN_WIDTH } from '../state/panelStore';
import { currentSendContext, insertSql } from '../state/workbenchContext';
import { agentClient } from '../../api/agentClient';
import {
  AgentCards,
  builtInSkills,
  describeSkill,
  mergeSkills,
  runConditions,
  useRun,
} from '../agent/components/AgentCards';
import { agentActions, attachConversation, registerAgentDriver } from '../agent/driver';
import { RunControls } from '../agent/components/RunControls';
import { useAgentRunStore } from '../agent/runStore';
import { pendingConversations } from '../state/sessionMerge';
import { ConversationList } from './ConversationList';
import { MessageBubble, ThinkingBubble } from './MessageBubble';
import { inputTexts, routeInput, sendButton, type InputConditions } from '../state/inputRouting';
import { SemanticPickerMount, SemanticPromptsMount, selectedSemanticDomains } from './SemanticMount';
import { SemanticAnalysisBanner } from '../insight/components/SemanticAnalysisBanner';
import './assistant.css';

// Agent runs are driven from here: the driver also brings the server's sessions into the list.
registerAgentDriver();

const FOLLOW_THRESHOLD = 48;
const INPUT_MAX_HEIGHT = 200;

const QUICK_ACTIONS = [
  { label: 'quickOptimize', prompt: 'quickOptimizePrompt' },
  { label: 'quickExplain', prompt: 'quickExplainPrompt' },
  { label: 'quickDecompose', prompt: 'quickDecomposePrompt' },
  { label: 'quickInsight', prompt: 'quickInsightPrompt' },
] as const;

function useActiveConversation() {
  return useConversationStore((s) => activeConversation(s));
}

/** Sends the text in the panel's current mode with what the workbench knows right now. */
function send(text: string): void {
  void sendNewMessage(text, currentSendContext(selectedSemanticDomains())).catch((error: unknown) =>
    console.warn('Sending to the assistant failed:', error),
  );
}

function Welcome() {
  const { t } = useTranslation('assistant');
  return (
    <div className="orrin-welcome" data-testid="ai-welcome">
      <div className="orrin-welcome-title">{t('welcomeTitle')}</div>
      <div className="orrin-welcome-text">{t('welcomeText')}</div>
      <div className="orrin-quick-actions">
        {QUICK_ACTIONS.map((a) => (
          <button
            key={a.label}
            type="button"
            data-testid={`ai-quick-${a.label}`}
            onClick={() => send(t(a.prompt))}
          >
            {t(a.label)}
          </button>
        ))}
      </div>
    </div>
  );
}

const SKILL_RETRY_MS = [1500, 3000, 5000];

function AgentWelcome() {
  const { t } = useTranslation('agent');
  const [skills, setSkills] = useState<{ name: string; description: string }[] | null>(null);
  const [note, setNote] = useState('');
  useEffect(() => {
    let cancelled = false;
    const load = async (attempt: number): Promise<void> => {
      try {
        const answer = await agentClient.listSkills();
        const list = (answer as { skills?: unknown[] }).skills ?? [];
        if (list.length > 0 || attempt >= SKILL_RETRY_MS.length) {
          if (!cancelled) {
            setSkills(list.length > 0 ? mergeSkills(answer) : builtInSkills());
            if (list.length === 0) setNote(t('skillsEmpty'));
          }
          return;
        }
      } catch {
        if (attempt >= SKILL_RETRY_MS.length) {
          if (!cancelled) {
            setSkills(builtInSkills());
            setNote(t('skillsFailed'));
          }
          return;
        }
      }
      await new Promise((r) => setTimeout(r, SKILL_RETRY_MS[attempt]));
      if (!cancelled) await load(attempt + 1);
    };
    void load(0);
    return () => {
      cancelled = true;
    };
  }, [t]);
  const fill = (name: string, description: string) => {
    const text = t('skillPrompt', { name, description });
    const s = useConversationStore.getState();
    const conv = activeConversation(s);
    if (conv) s.updateDraftInput(conv.id, text);
    else s.setUnboundDraft(text);
  };
  return (
    <div className="orrin-welcome" data-testid="ai-agent-welcome">
      <div className="orrin-welcome-title">Orrin Agent</div>
      <div className="orrin-welcome-text">{t('agentWelcome')}</div>
      <div className="agent-skills">
        {skills === null ? (
          <div className="agent-muted">{t('skillsLoading')}</div>
        ) : (
          skills.map((k) => (
            <button
              key={k.name}
              type="button"
              className="agent-skill"
              data-testid={`agent-skill-${k.name}`}
              onClick={() => fill(k.name, describeSkill(k))}
            >
              <b>{k.name}</b>
              <span>{describeSkill(k)}</span>
            </button>
          ))
        )}
        {note && <div className="agent-muted">{note}</div>}
      </div>
    </div>
  );
}

/** Other conversations whose run waits for the user: one click goes there. */
function PendingList() {
  const { t } = useTranslation('agentTrace');
  const conversations = useConversationStore((s) => s.conversations);
  const activeId = useConversationStore((s) => s.activeConvId);
  const runs = useAgentRunStore((s) => s.runs);
  const pending = pendingConversations(conversations, activeId, (id) => {
    const run = runs[id];
    return !!run && (!!run.confirmation || (!!run.clarification && run.runState === 'clarifying'));
  });
  if (pending.length === 0) return null;
  return (
    <div className="orrin-pending" data-testid="ai-pending-list">
      {pending.map((c) => (
        <button
          key={c.id}
          type="button"
          className="orrin-pending-item"
          data-testid="ai-pending-item"
          onClick={() => useConversationStore.getState().setActiveConvId(c.id)}
        >
          <span>{isNewConversationTitle(c.title) ? newConversationTitle() : c.title}</span>
          <span className="agent-badge">{t('pendingBadge')}</span>
        </button>
      ))}
    </div>
  );
}

function MessageArea() {
  const { t } = useTranslation('assistant');
  const conv = useActiveConversation();
  const mode = usePanelStore((s) => s.mode);
  const ref = useRef<HTMLDivElement>(null);
  const [following, setFollowing] = useState(true);
  const followingRef = useRef(true);

  const toBottom = useCallback(() => {
    const el = ref.current;
    if (el) el.scrollTop = el.scrollHeight;
    followingRef.current = true;
    setFollowing(true);
  }, []);

  // Opening the panel or switching conversation starts at the newest message.
  useLayoutEffect(() => {
    const el = ref.current;
    if (el) el.scrollTop = el.scrollHeight;
    followingRef.current = true;
  }, [conv?.id]);
  // New content is followed while the reader is at the bottom.
  useLayoutEffect(() => {
    if (followingRef.current && ref.current) ref.current.scrollTop = ref.current.scrollHeight;
  });

  const onScroll = () => {
    const el = ref.current;
    if (!el) return;
    const near = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_THRESHOLD;
    followingRef.current = near;
    if (near !== following) setFollowing(near);
  };

  const messages = conv?.messages ?? [];
  const last = messages[messages.length - 1];
  const thinking =
    mode === 'chat' && conv?.status === 'running' && last?.role === 'assistant' && last.content === '';
  const shown = thinking ? messages.slice(0, -1) : messages;

  return (
    <div className="orrin-messages" ref={ref} onScroll={onScroll} data-testid="ai-messages">
      <PendingList />
      {messages.length === 0 ? (
        mode === 'agent' ? (
          <SemanticPromptsMount fallback={<AgentWelcome />} />
        ) : (
          <Welcome />
        )
      ) : (
        <>
          {shown.map((m) => (
            <MessageBubble key={m.id} message={m} onInsertSql={insertSql} />
          ))}
          {thinking && <ThinkingBubble />}
        </>
      )}
      {!following && (
        <button type="button" className="orrin-to-bottom" onClick={toBottom} data-testid="ai-to-bottom">
          {t('backToBottom')}
        </button>
      )}
    </div>
  );
}

function InputArea({ autoFocus }: { autoFocus: boolean }) {
  const { t } = useTranslation('assistant');
  const conv = useActiveConversation();
  const mode = usePanelStore((s) => s.mode);
  const setMode = usePanelStore((s) => s.setMode);
  const unbound = useConversationStore((s) => s.unboundDraft);
  const value = conv ? (conv.draftInput ?? '') : unbound;
  const run = useRun(conv?.id);
  const agentConv = mode === 'agent' && conv?.mode === 'agent';
  const cond = runConditions(run);
  const busy = agentConv ? cond.busy : conv?.status === 'running';
  const ref = useRef<HTMLTextAreaElement>(null);
  const agentAvailable = hasAgentDriver();
  const conditions: InputConditions = {
    agent: !!agentConv,
    clarificationOpen: cond.clarificationOpen,
    planApprovalOpen: cond.planApprovalOpen,
    pausedInAct: cond.pausedInAct,
    acceptanceOpen: cond.acceptanceOpen,
    confirmationOpen: cond.confirmationOpen,
    busy: !!busy,
    actMode: run.mode === 'act',
  };
  const texts = inputTexts(conditions, mode === 'chat', (key) => t(key));
  const button = sendButton(conditions, value, texts.title, (key) => t(key));

  useEffect(() => {
    if (autoFocus) ref.current?.focus();
  }, [autoFocus, conv?.id]);

  // One row high, growing with the text up to 200 pixels.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(INPUT_MAX_HEIGHT, el.scrollHeight)}px`;
  }, [value]);

  const setValue = (text: string) => {
    const s = useConversationStore.getState();
    if (conv) s.updateDraftInput(conv.id, text);
    else s.setUnboundDraft(text);
  };

  const submit = (viaEnter: boolean) => {
    const action = routeInput(conditions, value, viaEnter);
    if (action === 'none') return;
    if (action === 'stop') {
      void stopActive();
      return;
    }
    if (action === 'send') {
      send(value);
      return;
    }
    if (!conv) return;
    // Input that answers the run leaves the box at once; a failed answer puts it back.
    useConversationStore.getState().updateDraftInput(conv.id, '');
    const text = value.trim();
    if (action === 'guide') void agentActions.guide(conv.id, text);
    else if (action === 'answer')
      void agentActions.answerClarification(conv.id, text).then((ok) => {
        if (!ok) useConversationStore.getState().updateDraftInput(conv.id, value);
      });
    else if (action === 'revise')
      void agentActions.revisePlan(conv.id, text).then((ok) => {
        if (!ok) useConversationStore.getState().updateDraftInput(conv.id, value);
      });
    else if (action === 'continue') void agentActions.continueSession(conv.id, text);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submit(true);
    }
  };

  const switchMode = (next: ConversationMode) => {
    setMode(next);
    if (conv) useConversationStore.getState().updateConversationMode(conv.id, next);
  };

  return (
    <div className="orrin-input-area">
      {agentConv && conv && <SemanticAnalysisBanner convId={conv.id} />}
      {agentConv && conv && <RunControls convId={conv.id} />}
      {agentConv && conv && <AgentCards convId={conv.id} />}
      <div className="orrin-mode-switch" role="group">
        <button
          type="button"
          className={mode === 'chat' ? 'active' : ''}
          title={t('chatModeTitle')}
          data-testid="ai-mode-chat"
          onClick={() => switchMode('chat')}
        >
          Chat
        </button>
        <button
          type="button"
          className={mode === 'agent' ? 'active' : ''}
          title={agentAvailable ? t('agentModeTitle') : t('agentUnavailable')}
          disabled={!agentAvailable}
          data-testid="ai-mode-agent"
          onClick={() => switchMode('agent')}
        >
          Agent
        </button>
        {/* The semantic-package picker belongs here, right of the mode switch (agent mode only). */}
      </div>
      {mode === 'agent' && <SemanticPickerMount />}
      <div className="orrin-input-row">
        <textarea
          ref={ref}
          rows={1}
          value={value}
          placeholder={texts.placeholder}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={onKeyDown}
          data-testid="ai-input"
        />
        <button
          type="button"
          className={`orrin-send ${button.stop ? 'orrin-stop' : ''}`}
          disabled={button.disabled}
          title={button.title}
          aria-label={button.title}
          onClick={() => submit(false)}
          data-testid="ai-send"
        >
          {button.stop ? '■' : '➤'}
        </button>
      </div>
      <div className="orrin-helper">{texts.helper}</div>
    </div>
  );
}

/** Follows the active conversation's mode whenever another conversation becomes active. */
function useModeFollowsConversation() {
  const activeId = useConversationStore((s) => s.activeConvId);
  const activeSource = useConversationStore((s) => activeConversation(s)?.source);
  useEffect(() => {
    if (activeId && activeSource === 'server')
      void attachConversation(activeId).catch((error: unknown) =>
        console.warn('Opening the agent session failed:', error),
      );
  }, [activeId, activeSource]);
  // The mode is known only once the conversation is: server conversations arrive after a reload.
  const activeMode = useConversationStore((s) => activeConversation(s)?.mode);
  useEffect(() => {
    const conv = activeConversation(useConversationStore.getState());
    if (conv)
      usePanelStore.getState().setMode(conv.mode === 'agent' && !hasAgentDriver() ? 'chat' : conv.mode);
  }, [activeId, activeMode]);
}

function newConversation(mode: ConversationMode): void {
  const s = useConversationStore.getState();
  // The packages picked for the assistant stay picked for the new conversation.
  s.createNewConversation(mode === 'agent' && !hasAgentDriver() ? 'chat' : mode, selectedSemanticDomains());
}

function deleteConversation(id: string): void {
  const conv = useConversationStore.getState().conversations.find((c) => c.id === id);
  if (conv?.source === 'server') {
    void agentClient
      .deleteSession<{ success?: boolean }>(id)
      .then((answer) => {
        if (answer.success) deleteLocalConversation(id);
      })
      .catch((error: unknown) => console.warn('Deleting the agent session failed:', error));
    return;
  }
  deleteLocalConversation(id);
}

/** The assistant at the right edge of the studio layout: resizable, with its history list. */
export function AssistantSidePanel() {
  const { t } = useTranslation('assistant');
  const rootRef = useRef<HTMLDivElement>(null);
  const width = usePanelStore((s) => s.width);
  const setWidth = usePanelStore((s) => s.setWidth);
  const historyOpen = usePanelStore((s) => s.historyOpen);
  const setHistoryOpen = usePanelStore((s) => s.setHistoryOpen);
  const mode = usePanelStore((s) => s.mode);
  const conversations = useConversationStore((s) => s.conversations);
  const activeId = useConversationStore((s) => s.activeConvId);
  useModeFollowsConversation();

  // The frame's column takes the panel's width; the drag and the width button change it.
  useLayoutEffect(() => {
    const parent = rootRef.current?.parentElement;
    if (!parent) return;
    const shown = clampPanelWidth(width, window.innerWidth);
    parent.style.width = `${shown}px`;
    return () => {
      parent.style.width = '';
    };
  }, [width]);

  const startDrag = (e: React.PointerEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = clampPanelWidth(width, window.innerWidth);
    const move = (ev: PointerEvent) =>
      setWidth(clampPanelWidth(startWidth + (startX - ev.clientX), window.innerWidth));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const toggleWidth = () =>
    setWidth(toggledPanelWidth(clampPanelWidth(width, window.innerWidth), window.innerWidth));
  const wide = clampPanelWidth(width, window.innerWidth) > PANEL_MIN_WIDTH;

  return (
    <div className="orrin-panel orrin-side" ref={rootRef} data-testid="ai-panel">
      <div className="orrin-resize" onPointerDown={startDrag} data-testid="ai-panel-resize" />
      <div className="orrin-header">
        <span className="orrin-avatar" aria-hidden="true">
          O
        </span>
        <span className="orrin-title">Orrin AI</span>
        <span className="orrin-header-actions">
          <button
            type="button"
            onClick={toggleWidth}
            title={wide ? t('toMinWidth') : t('toHalfWidth')}
            data-testid="ai-width-toggle"
          >
            ↔
          </button>
          <button
            type="button"
            onClick={() => setHistoryOpen(!historyOpen)}
            title={t('history')}
            data-testid="ai-history-toggle"
          >
            {t('history')}
          </button>
          <button
            type="button"
            onClick={() => newConversation(mode)}
            title={t('newConversation')}
            data-testid="ai-new-conversation"
          >
            {t('newConversation')}
          </button>
          <button
            type="button"
            onClick={() => useLayoutStore.getState().setAiPanelOpen(false)}
            title={t('close')}
            aria-label={t('close')}
            data-testid="ai-close"
          >
            ×
          </button>
        </span>
      </div>
      {historyOpen && (
        <div className="orrin-history" data-testid="ai-history">
          <ConversationList
            conversations={conversations}
            activeId={activeId}
            testId="ai-history-item"
            onSelect={(id) => {
              useConversationStore.getState().setActiveConvId(id);
              setHistoryOpen(false);
            }}
            onDelete={deleteConversation}
          />
        </div>
      )}
      <MessageArea />
      <InputArea autoFocus />
    </div>
  );
}

/** The assistant filling the main area in quest mode, beside its conversation list. */
export function AssistantQuestView() {
  const { t } = useTranslation('assistant');
  const conversations = useConversationStore((s) => s.conversations);
  const activeId = useConversationStore((s) => s.activeConvId);
  useModeFollowsConversation();
  return (
    <div className="orrin-panel orrin-quest" data-testid="ai-quest">
      <aside className="orrin-quest-list">
        <div className="orrin-quest-list-head">
          <span className="orrin-title">Orrin AI</span>
          <button type="button" onClick={() => newConversation('agent')} data-testid="ai-new-conversation">
            {t('newConversation')}
          </button>
        </div>
        <ConversationList
          conversations={conversations}
          activeId={activeId}
          testId="ai-conversation-item"
          onSelect={(id) => useConversationStore.getState().setActiveConvId(id)}
          onDelete={deleteConversation}
        />
      </aside>
      <div className="orrin-quest-main">
        <MessageArea />
        <InputArea autoFocus />
      </div>
    </div>
  );
}
