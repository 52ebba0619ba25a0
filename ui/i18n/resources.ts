export const resources = {
  zh: {
    common: {
      appName: 'Korvane',
      backendConnecting: '正在连接后端服务…',
      backendVersion: '后端版本 {{version}}',
      backendUnavailable: '无法连接后端服务：{{message}}',
      retry: '重试',
    },
  },
  en: {
    common: {
      appName: 'Korvane',
      backendConnecting: 'Connecting to the backend…',
      backendVersion: 'Backend version {{version}}',
      backendUnavailable: 'Cannot reach the backend: {{message}}',
      retry: 'Retry',
    },
  },
} as const;
