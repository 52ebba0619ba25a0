import { describe, expect, it } from 'vitest';
import {
  analysisBanner,
  initialReadState,
  nextAnalysisRead,
  readAnalysisSession,
  readSemanticFacts,
  type AnalysisReadState,
  type AnalysisSessionData,
  type SemanticFacts,
} from './analysis';

const PATH = 'semantic_agent_path';

function data(over: Partial<AnalysisSessionData> = {}): AnalysisSessionData {
  return {
    id: 'analysis_1',
    domains: [{ id: 'system', name: '电商交易' }],
    matchedDomain: 'system',
    matchedScenario: { id: 'gmv_change', name: 'GMV 波动归因' },
    hypotheses: [
      { id: 'h1', status: 'examined', dimension: 'channel', template: '' },
      { id: 'h2', status: 'pending', dimension: 'status', template: '' },
    ],
    conclusion: null,
    analysisCompleted: false,
    conclusionReady: false,
    ...over,
  };
}

function held(over: Partial<AnalysisReadState> = {}): AnalysisReadState {
  return { ...initialReadState(), ...over };
}

describe('semantic facts of an execution view', () => {
  it.each([
    [null, undefined],
    [{ steps: [], provenance: { nodeCount: 3 } }, undefined],
    [
      {
        semanticEnabled: true,
        semanticPath: PATH,
        selectedDomains: ['system', 3],
        matchedDomain: 'system',
        matchedScenario: 'gmv_change',
        analysisSessionId: 'analysis_1',
        conclusionReady: false,
        analysisCompleted: true,
      },
      {
        semanticEnabled: true,
        semanticPath: PATH,
        selectedDomains: ['system', '3'],
        matchedDomain: 'system',
        matchedScenario: 'gmv_change',
        analysisSessionId: 'analysis_1',
        conclusionReady: false,
        analysisCompleted: true,
      },
    ],
    [{ matchedScenario: { id: 'gmv_change', name: 'x' } }, { matchedScenario: 'gmv_change' }],
  ])('%j', (view, expected) => {
    expect(readSemanticFacts(view)).toEqual(expected);
  });

  it.each([[{ exists: false, sessionId: 'x' }], [{ hypotheses: [] }], [null]])(
    '%j names no analysis',
    (raw) => {
      expect(readAnalysisSession(raw)).toBeNull();
    },
  );
});

describe('when the analysis session is read', () => {
  const running: SemanticFacts = { semanticPath: PATH, analysisSessionId: 'analysis_1' };
  const ended: SemanticFacts = { ...running, analysisCompleted: true, conclusionReady: true };
  it.each<[string, SemanticFacts | undefined, AnalysisReadState, ReturnType<typeof nextAnalysisRead>]>([
    ['a new id is read', running, held(), { kind: 'byId', id: 'analysis_1' }],
    ['a read in flight waits', running, held({ loading: true }), null],
    [
      'a read copy is kept while the run goes on',
      running,
      held({ readId: 'analysis_1', data: data() }),
      null,
    ],
    [
      'the end of the run reads it again when the copy has no conclusion',
      ended,
      held({ readId: 'analysis_1', data: data() }),
      { kind: 'byId', id: 'analysis_1' },
    ],
    ['…but only once', ended, held({ readId: 'analysis_1', data: data(), endRead: true }), null],
    [
      'a copy with its conclusion is not read again',
      ended,
      held({ readId: 'analysis_1', data: data({ conclusion: { summary: 'x' } }) }),
      null,
    ],
    ['one failure waits for its retry', running, held({ readId: 'analysis_1', failures: 1 }), null],
    [
      'two failures fall back to the conversation',
      running,
      held({ readId: 'analysis_1', failures: 2 }),
      { kind: 'byConversation' },
    ],
    ['…once', running, held({ readId: 'analysis_1', failures: 2, conversationTried: true }), null],
    [
      'another id is read afresh',
      { ...running, analysisSessionId: 'analysis_2' },
      held({ readId: 'analysis_1', data: data() }),
      { kind: 'byId', id: 'analysis_2' },
    ],
    ['without an id the conversation is asked', undefined, held(), { kind: 'byConversation' }],
    ['…once per conversation', { semanticPath: PATH }, held({ conversationTried: true }), null],
  ])('%s', (_, facts, state, expected) => {
    expect(nextAnalysisRead(facts, state)).toEqual(expected);
  });
});

describe('the analysis banner', () => {
  it.each<[string, SemanticFacts | undefined, AnalysisSessionData | null, ReturnType<typeof analysisBanner>]>(
    [
      ['no banner for a run without packages', undefined, null, null],
      ['no banner off the semantic path', { semanticPath: 'other', conclusionReady: true }, data(), null],
      [
        'a running analysis names its package, scenario and examined hypotheses',
        { semanticPath: PATH, matchedDomain: 'system', matchedScenario: 'gmv_change' },
        data(),
        {
          kind: 'running',
          summary: '',
          domain: '电商交易',
          scenario: 'GMV 波动归因',
          examined: 1,
          hypotheses: 2,
        },
      ],
      [
        'before the analysis is read the ids stand in',
        { semanticPath: PATH, matchedDomain: 'system', matchedScenario: 'gmv_change' },
        null,
        {
          kind: 'running',
          summary: '',
          domain: 'system',
          scenario: 'gmv_change',
          examined: 0,
          hypotheses: 0,
        },
      ],
      [
        'a ready conclusion shows its summary',
        { semanticPath: PATH, conclusionReady: true, analysisCompleted: true },
        data({ conclusion: { summary: 'app 渠道下降' } }),
        {
          kind: 'ready',
          summary: 'app 渠道下降',
          domain: '电商交易',
          scenario: 'GMV 波动归因',
          examined: 1,
          hypotheses: 2,
        },
      ],
      [
        'a ready conclusion not read yet has no summary (the fallback text shows)',
        { semanticPath: PATH, conclusionReady: true },
        data(),
        {
          kind: 'ready',
          summary: '',
          domain: '电商交易',
          scenario: 'GMV 波动归因',
          examined: 1,
          hypotheses: 2,
        },
      ],
      [
        'a completed analysis without a conclusion',
        { semanticPath: PATH, analysisCompleted: true, conclusionReady: false },
        data({ analysisCompleted: true }),
        {
          kind: 'completed',
          summary: '',
          domain: '电商交易',
          scenario: 'GMV 波动归因',
          examined: 1,
          hypotheses: 2,
        },
      ],
    ],
  )('%s', (_, facts, d, expected) => {
    expect(analysisBanner(facts, d)).toEqual(expected);
  });
});
