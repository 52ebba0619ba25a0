import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '../components/icons';
import { useConnectionStore, type ConnectionRecord } from '../state/connectionStore';
import { useLayoutStore } from '../state/layoutStore';
import { countryCodeOfEndpoint, REGIONS } from '../regions';
import { useCountryFilterStore } from './countryFilterStore';
import './connections.css';

function countryName(code: string): string {
  return REGIONS.find((r) => r.countryCode === code)?.countryName || code;
}

function ConnectionItem({ connection }: { connection: ConnectionRecord }) {
  const { t } = useTranslation(['sidebar', 'common']);
  const toggle = useConnectionStore((s) => s.toggleConnection);
  const remove = useConnectionStore((s) => s.removeConnection);
  const isCurrent = useConnectionStore((s) => s.currentContext?.connectionId === connection.id);
  const state = connection.connected ? 'connected' : 'disconnected';
  return (
    <li
      className={`conn-item ${isCurrent ? 'current' : ''}`}
      data-testid={`connection-item-${connection.id}`}
      data-connected={connection.connected}
    >
      <span className={`conn-dot ${state}`} />
      <div className="conn-item-text">
        <span className="conn-item-name" title={connection.name}>
          {connection.name}
        </span>
        <span className="conn-item-project" title={connection.project}>
          {connection.project}
        </span>
      </div>
      <div className="conn-item-actions">
        <button
          type="button"
          className="wb-icon-button"
          title={connection.connected ? t('sidebar:disconnect') : t('sidebar:connect')}
          aria-label={connection.connected ? t('sidebar:disconnect') : t('sidebar:connect')}
          data-testid={`connection-toggle-${connection.id}`}
          onClick={() => void toggle(connection.id)}
        >
          <Icon name={connection.connected ? 'unplug' : 'plug'} size={14} />
        </button>
        <button
          type="button"
          className="wb-icon-button conn-delete"
          title={t('common:delete')}
          aria-label={t('common:delete')}
          data-testid={`connection-delete-${connection.id}`}
          onClick={() => void remove(connection.id)}
        >
          <Icon name="trash" size={14} />
        </button>
      </div>
    </li>
  );
}

/** The connections section of the sidebar. */
export function ConnectionsPanel() {
  const { t } = useTranslation(['sidebar', 'common']);
  const connections = useConnectionStore((s) => s.connections);
  const loading = useConnectionStore((s) => s.connectionsLoading);
  const refreshConnectionList = useConnectionStore((s) => s.refreshConnectionList);
  const openDialog = useLayoutStore((s) => s.setConnectionDialogOpen);
  const country = useCountryFilterStore((s) => s.selectedCountry);
  const setCountry = useCountryFilterStore((s) => s.setSelectedCountry);

  // The section opening is the moment the list is brought up to date.
  useEffect(() => {
    if (!useConnectionStore.getState().connectionsLoading) void refreshConnectionList();
  }, [refreshConnectionList]);

  const shown = country
    ? connections.filter((c) => countryCodeOfEndpoint(c.endpoint) === country)
    : connections;

  return (
    <div className="conn-panel" data-testid="connections-panel">
      <div className="conn-panel-header">
        <span>{t('sidebar:databaseConnections')}</span>
        <button
          type="button"
          className="wb-icon-button"
          title={t('sidebar:addConnection')}
          aria-label={t('sidebar:addConnection')}
          data-testid="sidebar-add-connection"
          onClick={() => openDialog(true)}
        >
          <Icon name="plus" size={14} />
        </button>
      </div>
      {country && (
        <div className="conn-filter-banner" data-testid="connection-country-filter">
          <span>{t('sidebar:filterByCountry', { country: countryName(country) })}</span>
          <button
            type="button"
            className="wb-icon-button"
            title={t('common:clear')}
            aria-label={t('common:clear')}
            data-testid="connection-country-filter-clear"
            onClick={() => setCountry(null)}
          >
            ×
          </button>
        </div>
      )}
      {loading ? (
        <div className="conn-placeholder" data-testid="connections-loading">
          <span className="conn-pulse">
            <Icon name="connections" size={22} />
          </span>
          <span>{t('common:loading')}</span>
        </div>
      ) : shown.length === 0 ? (
        <div className="conn-placeholder" data-testid="connections-empty">
          {country ? (
            <span>{t('sidebar:noConnectionsInCountry')}</span>
          ) : (
            <>
              <span>{t('sidebar:noConnections')}</span>
              <button
                type="button"
                className="conn-link"
                data-testid="sidebar-add-connection-empty"
                onClick={() => openDialog(true)}
              >
                {t('sidebar:addConnection')}
              </button>
            </>
          )}
        </div>
      ) : (
        <ul className="conn-list">
          {shown.map((c) => (
            <ConnectionItem key={c.id} connection={c} />
          ))}
        </ul>
      )}
    </div>
  );
}
