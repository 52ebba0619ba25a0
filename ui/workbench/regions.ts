import { translate } from '../i18n';

/** The warehouse operator's published regions, in the order the connection dialog lists them. */
export interface RegionEntry {
  label: string;
  endpoint: string;
  countryCode: string;
  countryName: string;
  regionCode: string;
  isCustom: boolean;
}

export const SERVICE_DOMAIN = 'korvane.cloud';
export const CUSTOM_ENDPOINT = 'custom';
export const CUSTOM_REGION_LABEL = '自定义 Endpoint';

/** A region's name in the language in use (the label is the Chinese name). */
export function regionLabel(
  region: { regionCode: string; isCustom: boolean; label: string } | undefined,
): string {
  if (!region || region.isCustom) return translate('regions.custom');
  return translate(`regions.${region.regionCode}`, { defaultValue: region.label });
}

/** A region named by its stored (Chinese) label, in the language in use. */
export function regionLabelByName(label: string): string {
  const region = REGIONS.find((r) => !r.isCustom && r.label === label);
  return region ? regionLabel(region) : label;
}

/** A country's name in the language in use (the stored name is the Chinese one). */
export function countryLabel(countryCode: string, countryName: string): string {
  if (!countryCode) return countryName;
  return translate(`countries.${countryCode}`, { defaultValue: countryName || countryCode });
}

const REGION_ROWS: ReadonlyArray<
  readonly [code: string, label: string, countryCode: string, countryName: string]
> = [
  ['cn-north-1', '华北 1', 'CN', '中国'],
  ['cn-north-2', '华北 2', 'CN', '中国'],
  ['cn-north-3', '华北 3', 'CN', '中国'],
  ['cn-east-1', '华东 1', 'CN', '中国'],
  ['cn-east-2', '华东 2', 'CN', '中国'],
  ['cn-south-1', '华南 1', 'CN', '中国'],
  ['cn-southwest-1', '西南 1', 'CN', '中国'],
  ['cn-east-fin-1', '华东 1 金融云', 'CN', '中国'],
  ['cn-south-fin-1', '华南 1 金融云', 'CN', '中国'],
  ['cn-north-gov-1', '华北 政务云', 'CN', '中国'],
  ['cn-east-gov-1', '华东 政务云', 'CN', '中国'],
  ['ap-east-1', '中国香港', 'HK', '中国香港'],
  ['ap-southeast-1', '新加坡', 'SG', '新加坡'],
  ['ap-southeast-2', '马来西亚（吉隆坡）', 'MY', '马来西亚'],
  ['ap-southeast-3', '印度尼西亚（雅加达）', 'ID', '印度尼西亚'],
  ['ap-southeast-4', '泰国（曼谷）', 'TH', '泰国'],
  ['ap-northeast-1', '日本（东京）', 'JP', '日本'],
  ['ap-northeast-2', '韩国（首尔）', 'KR', '韩国'],
  ['eu-central-1', '德国（法兰克福）', 'DE', '德国'],
  ['eu-west-1', '英国（伦敦）', 'GB', '英国'],
  ['us-west-1', '美国（硅谷）', 'US', '美国'],
  ['us-east-1', '美国（弗吉尼亚）', 'US', '美国'],
  ['mx-central-1', '墨西哥', 'MX', '墨西哥'],
  ['me-east-1', '阿联酋（迪拜）', 'AE', '阿联酋'],
];

export function regionEndpoint(code: string): string {
  return `https://service.${code}.${SERVICE_DOMAIN}/api`;
}

/** The 24 regions followed by the custom entry. */
export const REGIONS: readonly RegionEntry[] = [
  ...REGION_ROWS.map(([regionCode, label, countryCode, countryName]) => ({
    label,
    endpoint: regionEndpoint(regionCode),
    countryCode,
    countryName,
    regionCode,
    isCustom: false,
  })),
  {
    label: CUSTOM_REGION_LABEL,
    endpoint: CUSTOM_ENDPOINT,
    countryCode: '',
    countryName: '',
    regionCode: '',
    isCustom: true,
  },
];

export interface RegionInfo {
  countryCode: string;
  countryName: string;
  label: string;
}

/** Region code → country and label, for every real region. */
export const REGION_MAP: ReadonlyMap<string, RegionInfo> = new Map(
  REGIONS.filter((r) => !r.isCustom && r.regionCode).map((r) => [
    r.regionCode,
    { countryCode: r.countryCode, countryName: r.countryName, label: r.label },
  ]),
);

function hostName(endpoint: string): string | null {
  try {
    return new URL(endpoint).hostname.toLowerCase();
  } catch {
    return null;
  }
}

/**
 * The region code written in an endpoint's host name (`service.{code}.{domain}` or
 * `{code}.{domain}`); none for an empty or custom endpoint, text that is no URL, or a host
 * outside the service domain (local warehouses among them).
 */
export function regionOfEndpoint(endpoint: string | null | undefined): string | null {
  if (!endpoint || endpoint === CUSTOM_ENDPOINT) return null;
  const host = hostName(endpoint);
  if (!host) return null;
  const suffix = `.${SERVICE_DOMAIN}`;
  if (!host.endsWith(suffix)) return null;
  const labels = host.slice(0, -suffix.length);
  const code = labels.startsWith('service.') ? labels.slice('service.'.length) : labels;
  return code || null;
}

export function countryCodeOfEndpoint(endpoint: string | null | undefined): string | null {
  const region = regionOfEndpoint(endpoint);
  return (region && REGION_MAP.get(region)?.countryCode) || null;
}

export function countryNameOfEndpoint(endpoint: string | null | undefined): string | null {
  const region = regionOfEndpoint(endpoint);
  return (region && REGION_MAP.get(region)?.countryName) || null;
}

/** The region entry whose endpoint is exactly this one, if any. */
export function regionByEndpoint(endpoint: string): RegionEntry | undefined {
  return REGIONS.find((r) => !r.isCustom && r.endpoint === endpoint);
}

export interface CountryFootprint<C> {
  countryCode: string;
  countryName: string;
  connectionCount: number;
  regions: string[];
  connections: C[];
}

/** Connections by country, in list order; connections in no known region are left out. */
export function groupConnectionsByCountry<C extends { endpoint: string }>(
  connections: readonly C[],
): Map<string, CountryFootprint<C>> {
  const groups = new Map<string, CountryFootprint<C>>();
  for (const connection of connections) {
    const region = regionOfEndpoint(connection.endpoint);
    const info = region ? REGION_MAP.get(region) : undefined;
    if (!info) continue;
    let group = groups.get(info.countryCode);
    if (!group) {
      group = {
        countryCode: info.countryCode,
        countryName: info.countryName,
        connectionCount: 0,
        regions: [],
        connections: [],
      };
      groups.set(info.countryCode, group);
    }
    group.connectionCount += 1;
    if (!group.regions.includes(info.label)) group.regions.push(info.label);
    group.connections.push(connection);
  }
  return groups;
}
