import { en } from './catalogue.en';
import { zh } from './catalogue.zh';

/*
 * Stored under the bare language codes: the workbench runs as zh-CN or en-US and i18next falls
 * back from the region code to these, so bundles other views add under `zh`/`en` join the same
 * catalogue.
 */
export const resources = {
  zh,
  en,
};
