import { useTranslation } from 'react-i18next';
import type { QueryResult } from '../state/queryExecutionStore';
import { formatStatistic, scoreLevel, type ColumnProfile } from './profile';
import { useProfile } from './useAnalysis';
import './analysis.css';

const SHOWN_TOP_VALUES = 3;
const HIGH_NULL_PERCENT = 20;

function Score({ value, testId }: { value: number; testId?: string }) {
  return (
    <span className={`an-score ${scoreLevel(value)}`} data-testid={testId}>
      {Math.round(value)}
    </span>
  );
}

function Card({ title, children, testId }: { title: string; children: React.ReactNode; testId?: string }) {
  return (
    <div className="an-card" data-testid={testId}>
      <div className="an-card-title">{title}</div>
      <div className="an-card-value">{children}</div>
    </div>
  );
}

function ColumnCard({ profile }: { profile: ColumnProfile }) {
  const { t, i18n } = useTranslation('profile');
  const stat = (n: number | undefined) => (n === undefined ? '--' : formatStatistic(n, i18n.language));
  const highNulls = profile.nullPercent > HIGH_NULL_PERCENT;
  return (
    <div className="an-column-card" data-testid={`profile-column-${profile.name}`}>
      <div className="an-column-head">
        <strong>{profile.name}</strong>
        <span className="an-dim">{profile.type}</span>
      </div>
      <div className="an-column-line">
        <span data-testid="profile-distinct">
          {t('distinct')}
          {profile.distinctCount.toLocaleString(i18n.language)}
        </span>
        <span className={highNulls ? 'an-bad' : undefined} data-testid="profile-nulls">
          {t('nulls')}
          {profile.nullPercent.toFixed(1)}%
        </span>
      </div>
      <div className="an-badges">
        <span className={`an-badge ${scoreLevel(100 - profile.nullPercent)}`}>{t('complete')}</span>
        <span className={`an-badge ${scoreLevel(profile.uniquenessScore)}`}>{t('unique')}</span>
        <span className={`an-badge ${scoreLevel(profile.consistencyScore)}`}>{t('consistent')}</span>
        <span className={`an-badge ${scoreLevel(profile.score)}`} data-testid="profile-column-score">
          {t('columnScore')}
          {profile.score}
        </span>
      </div>
      <div className="an-bar-label">{t('completenessBar')}</div>
      <div className="an-bar">
        <div
          className={`an-bar-fill ${scoreLevel(100 - profile.nullPercent)}`}
          style={{ width: `${100 - profile.nullPercent}%` }}
        />
      </div>
      {profile.isNumeric && (
        <div className="an-stats" data-testid="profile-stats">
          <span>
            {t('min')}: {stat(profile.min)}
          </span>
          <span>
            {t('max')}: {stat(profile.max)}
          </span>
          <span>
            {t('avg')}: {stat(profile.avg)}
          </span>
          <span>
            {t('sum')}: {stat(profile.sum)}
          </span>
        </div>
      )}
      {profile.topValues.length > 0 && (
        <div className="an-top">
          <div className="an-bar-label">{t('topValues')}</div>
          {profile.topValues.slice(0, SHOWN_TOP_VALUES).map((v) => (
            <div key={v.value} className="an-top-row">
              <span className="an-top-text" title={v.value}>
                {v.value}
              </span>
              <div className="an-bar">
                <div
                  className="an-bar-fill neutral"
                  style={{ width: `${(v.count / profile.totalCount) * 100}%` }}
                />
              </div>
              <span className="an-dim">{v.count.toLocaleString(i18n.language)}</span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function ProfileView({ result }: { result: QueryResult }) {
  const { t, i18n } = useTranslation('profile');
  const { value: profile, busy } = useProfile(result.columns, result.rows);
  if (busy || !profile) {
    return (
      <div className="an-empty" data-testid="profile-busy">
        <span className="rs-spinner small" /> {t('computing', { count: result.rows.length })}
      </div>
    );
  }
  const { overall } = profile;
  const numeric = profile.columns.filter((c) => c.isNumeric).length;
  return (
    <div className="an-view" data-testid="profile-view">
      <div className="an-cards">
        <Card title={t('overall')} testId="profile-overall">
          <Score value={overall.overall} testId="profile-overall-score" />
        </Card>
        <Card title={t('completeness')} testId="profile-completeness">
          <Score value={overall.completeness} />
          <span className="an-dim an-small">
            {t('nullRate')}
            {(100 - overall.completeness).toFixed(1)}%
          </span>
        </Card>
        <Card title={t('uniqueness')} testId="profile-uniqueness">
          <Score value={overall.uniqueness} />
        </Card>
        <Card title={t('consistency')} testId="profile-consistency">
          <Score value={overall.consistency} />
        </Card>
        <Card title={t('totalRows')} testId="profile-total-rows">
          {result.rows.length.toLocaleString(i18n.language)}
        </Card>
        <Card title={t('columnCount')}>{profile.columns.length}</Card>
        <Card title={t('numericColumns')}>{numeric}</Card>
        <Card title={t('textColumns')}>{profile.columns.length - numeric}</Card>
      </div>
      <div className="an-column-cards">
        {profile.columns.map((c) => (
          <ColumnCard key={c.name} profile={c} />
        ))}
      </div>
    </div>
  );
}
