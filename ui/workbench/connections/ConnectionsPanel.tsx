import { lazy, Suspense, useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '../components/icons';
import { IconButton } from '../components/IconButton';
import { useConnectionStore, type ConnectionRecord } from '../state/connectionStore';
import { useLayoutStore } from '../state/layoutStore';
import { countryCodeOfEndpoint, countryLabel, REGIONS } from '../regions';
import { useCountryFilterStore } from './countryFilterStore';
import './connections.css';

// The map and its outlines load the first time the section is shown; nothing stands in meanwhile.
const GlobalFootprintCard = lazy(() =>
  import('../../footprint/GlobalFootprintCard').then((m) => ({ default: m.GlobalFootprintCard })),
);

function countryName(code: string): string {
  const name = REGIONS.find((r) => r.countryCode === code)?.countryName;
  return name ? countryLabel(code, name) : code;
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
        <IconButton
          icon={connection.connected ? 'unplug' : 'plug'}
          label={connection.connected ? t('sidebar:disconnect') : t('sidebar:connect')}
          testId={`connection-toggle-${connection.id}`}
          size={14}
          onClick={() => void toggle(connection.id)}
        />
        <IconButton
          icon="trash"
          label={t('common:delete')}
          testId={`connection-delete-${connection.id}`}
          className="wb-icon-button conn-delete"
          size={14}
          onClick={() => void remove(connection.id)}
        />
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
        <IconButton
          icon="plus"
          label={t('sidebar:addConnection')}
          testId="sidebar-add-connection"
          size={14}
          onClick={() => openDialog(true)}
        />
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
      <Suspense fallback={null}>
        <GlobalFootprintCard
          connections={connections}
          selectedCountry={country}
          onSelectCountry={setCountry}
        />
      </Suspense>
    </div>
  );
}
