import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, screen, cleanup } from '@testing-library/react';
import { App } from './App';
import { useBackendStore } from '../state/backendStore';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  useBackendStore.setState({ backend: { phase: 'connecting' } });
});

function jsonResponse(status: number, body: unknown, type = 'application/json'): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': type } });
}

describe('App', () => {
  it('shows the backend version from the envelope', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => jsonResponse(200, { success: true, data: { status: 'UP', version: '1.2.2' } })),
    );
    render(<App />);
    expect(await screen.findByText(/1\.2\.2/)).toBeTruthy();
  });

  it.each([
    ['a failure envelope', jsonResponse(503, { success: false, message: 'starting up' }), /starting up/],
    ['a non-JSON answer', jsonResponse(200, 'oops', 'text/html'), /HTTP 200/],
  ])('shows an error for %s', async (_name, response, text) => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => response),
    );
    render(<App />);
    expect(await screen.findByText(text)).toBeTruthy();
  });
});
