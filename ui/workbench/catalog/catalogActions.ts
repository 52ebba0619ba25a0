import { translate } from '../../i18n';
import { useCatalogStore } from '../state/catalogStore';
import { useConnectionStore } from '../state/connectionStore';
import { useTabStore } from '../state/tabStore';
import { addToast } from '../state/toastStore';
import { generateSelect, type GeneratedSelect } from './generateSelect';

/**
 * Puts a generated SELECT where the user will work on it. The SQL file store installs the
 * handler that writes into the active file (or a new one); until it does, the statement goes to
 * the clipboard.
 */
export type SelectHandler = (generated: GeneratedSelect) => Promise<void>;

async function copySelect(generated: GeneratedSelect): Promise<void> {
  try {
    await navigator.clipboard.writeText(generated.statement);
    addToast(translate('catalogToasts.selectCopied', { name: generated.qualified }), 'info');
  } catch (error) {
    console.warn('Failed to copy the query:', error);
    addToast(translate('catalogToasts.selectCopyFailed', { name: generated.qualified }), 'error');
  }
}

let selectHandler: SelectHandler = copySelect;

export function setSelectHandler(handler: SelectHandler | null): void {
  selectHandler = handler ?? copySelect;
}

/** A table of the catalog without project or connection is taken to be the current context's. */
export function openTableDetails(
  tableName: string,
  connectionId?: string,
  project?: string,
  schema?: string,
): void {
  const context = useConnectionStore.getState().currentContext;
  useTabStore
    .getState()
    .openTableDetailTab(
      tableName,
      project || context?.projectName || '',
      connectionId || context?.connectionId || '',
      schema,
    );
}

export async function generateSelectQuery(
  tableName: string,
  connectionId: string,
  project: string,
  schema?: string,
): Promise<void> {
  const catalog = useCatalogStore.getState();
  const tree = catalog.multiConnectionCatalogTrees.get(connectionId) ?? catalog.catalogTree;
  await selectHandler(generateSelect(tree, tableName, project, schema));
}

export async function copyName(name: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(name);
  } catch (error) {
    console.warn('Failed to copy the name:', error);
  }
}
