import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { loadHealthRecord } from '../../settings/healthRecord';

/** "Version x.y.z" as the running backend reports it; "—" until known or when it cannot say. */
export function AboutVersion() {
  const { t } = useTranslation('settings');
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    loadHealthRecord()
      .then((record) => {
        if (live) setVersion(record.version);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return (
    <div className="wb-about-version" data-testid="about-version">
      {t('version')} {version ?? '—'}
    </div>
  );
}
