/** Turns a package name into an id: lower case, blanks to "_", nothing outside [a-z0-9_]. */
export function domainIdFromName(name: string): string {
  return name
    .toLowerCase()
    .replace(/\s+/g, '_')
    .replace(/[^a-z0-9_]/g, '');
}

export function cleanDomainId(value: string): string {
  return value.toLowerCase().replace(/[^a-z0-9_]/g, '');
}

export const WIZARD_SCOPES = [
  'pack',
  'terms',
  'entities',
  'metrics',
  'joins',
  'verifiedQueries',
  'playbooks',
  'causalTemplates',
] as const;
export type WizardScope = (typeof WIZARD_SCOPES)[number];
