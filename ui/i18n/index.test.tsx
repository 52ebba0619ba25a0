import { render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import {
  detectLocale,
  i18n,
  LOCALE_STORAGE_KEY,
  nextLocale,
  setLocale,
  toggleLocale,
  translate,
} from './index';
import { resources } from './resources';

describe('detectLocale', () => {
  it.each([
    [null, 'zh-TW', 'zh-CN'],
    [null, 'zh', 'zh-CN'],
    [null, 'ZH-hk', 'zh-CN'],
    [null, 'en-GB', 'en-US'],
    [null, 'de-DE', 'en-US'],
    [null, undefined, 'en-US'],
    ['en-US', 'zh-CN', 'en-US'],
    ['zh-CN', 'en-US', 'zh-CN'],
    // Anything else stored is ignored and the platform decides.
    ['fr', 'zh-CN', 'zh-CN'],
    ['zh', 'en-GB', 'en-US'],
  ])('stored %j, platform %j → %s', (stored, platform, expected) => {
    expect(detectLocale(stored, platform)).toBe(expected);
  });

  it.each([
    ['zh-CN', 'en-US'],
    ['en-US', 'zh-CN'],
    ['fr', 'zh-CN'],
  ])('switching from %s gives %s', (from, to) => {
    expect(nextLocale(from)).toBe(to);
  });
});

describe('setting the language', () => {
  afterEach(async () => {
    await setLocale('zh-CN');
  });

  it('stores the choice, marks the root and changes the texts', async () => {
    await setLocale('en-US');
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('en-US');
    expect(document.documentElement.getAttribute('data-locale')).toBe('en-US');
    expect(translate('titleBar.switchToChinese')).toBe('Switch to Chinese');
    expect(await toggleLocale()).toBe('zh-CN');
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('zh-CN');
    expect(translate('titleBar.switchToChinese')).toBe('切换为中文');
  });
});

describe('look-up', () => {
  afterEach(async () => {
    i18n.removeResourceBundle('en', 'lookupProbe');
    await setLocale('zh-CN');
  });

  it.each([
    ['zh-CN', 'sidebar.coveredCountries', { count: 7 }, '已覆盖 7 个国家'],
    ['en-US', 'sidebar.coveredCountries', { count: 7 }, 'Covering 7 countries'],
    ['en-US', 'update.downloadAndInstall', { version: '1.3.0' }, 'Download and install v1.3.0'],
    ['zh-CN', 'import.fileTooLarge', { name: 'a.csv' }, '文件 a.csv 超出 100MB 大小限制'],
    ['en-US', 'results.rowCountDisplay', { count: 0 }, '0 rows'],
    // Filled values are inserted as they are; React escapes them when it renders.
    ['en-US', 'app.insertedQuery', { name: '<b>&x</b>' }, 'Inserted query for <b>&x</b>'],
  ])('%s %s %j → %s', async (locale, key, values, expected) => {
    await setLocale(locale as 'zh-CN' | 'en-US');
    expect(translate(key, values)).toBe(expected);
  });

  it('falls back to English, then to the key itself', async () => {
    i18n.addResourceBundle('en', 'lookupProbe', { onlyEnglish: 'English only' });
    await setLocale('zh-CN');
    expect(translate('lookupProbe.onlyEnglish')).toBe('English only');
    expect(translate('lookupProbe.nowhere')).toBe('nowhere');
  });

  it('shows markup in a filled value as text', async () => {
    await setLocale('en-US');
    const { container } = render(
      <p>{translate('app.insertedQuery', { name: '<img src=x onerror=alert(1)>' })}</p>,
    );
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('Inserted query for <img src=x onerror=alert(1)>');
  });
});

/** The namespaces and keys the workbench's texts are looked up by. */
const CATALOGUE_KEYS: Record<string, string> = {
  common:
    'run stop save newFile format settings cancel confirm delete refresh loading notConnected connected success failed error warning info rows columns all none search clear copy export import close open edit view details retry',
  titleBar:
    'notConnected selectProject toggleTheme themeDefault themeDefaultDesc themeDarkGold themeDarkGoldDesc themeMacosGraphite themeMacosGraphiteDesc openAI closeAI switchToEnglish switchToChinese',
  update:
    'available downloading download downloadAndInstall restart restartAndInstall newVersion viewDetails errorTitle retry ignore checkForUpdates checkNow checking upToDate',
  sidebar:
    'files connections dataImport history explorer catalog queryHistory databaseConnections sqlScripts aiWorkspace noConnections addConnection disconnect connect noQueryHistory loadMore refreshFileList refreshCatalog pleaseConnect autoLoadCatalog loadingCatalog copyName viewDetails generateSelect globalFootprint coveredCountries filterByCountry noConnectionsInCountry fileManager blendRun knowledgeSearch semanticPackage versionHistory',
  versionHistory:
    'title noFileOpen noVersions manual preExecution version restore restoreConfirm restoreConfirmMessage restoreSuccess restoreFailed delete deleteConfirm deleteConfirmMessage deleteSuccess deleteFailed compare compareVersions selectTwo vs description refresh doubleClickHint current',
  settings:
    'title general editor aiConfig shortcuts about generalSettings autoSave autoSaveDesc queryLimit queryLimitDesc noLimit resultCache resultCacheDesc editorSettings fontSize fontSizeDesc tabSize tabSizeDesc autoComplete autoCompleteDesc minimap minimapDesc wordWrap wordWrapDesc aiAssistantConfig aiConfigDesc apiUrl apiKey model modelDesc testConnection testing saveConfig saved connectionSuccess connectionFailed keyboardShortcuts executeQuery executeSelectedSQL saveFile formatSQL newFile closeTab commandPalette codeCompletion globalSearch version aboutDesc aiAdvanced aiAdvancedTitle aiAdvancedDesc contextLength contextLengthDesc contextLengthUnit maxSteps maxStepsDesc temperature temperatureDesc stepTimeout stepTimeoutDesc stepTimeoutUnit maxParallelTools maxParallelToolsDesc sessionHistorySize sessionHistorySizeDesc restoreDefaults reasoningConfigTitle reasoningProfile reasoningProfileDesc reasoningProfileAuto reasoningProfileFast reasoningProfileBalanced reasoningProfileDeep reasoningProfileFixed fixedReasoningDepth fixedReasoningDepthDesc reasoningDepthNone reasoningDepthLight reasoningDepthMedium reasoningDepthDeep reasoningCapabilityMode reasoningCapabilityModeDesc reasoningCapabilityAuto reasoningCapabilitySupported reasoningCapabilityUnsupported reasoningDeepWarning',
  connection:
    'title editTitle connectionName accessId accessKey project endpoint testConnection save connecting connectionSuccess connectionFailed',
  newFile: 'title fileName folderName parentFolder createFile createFolder rootFolder',
  app: 'welcome addConnectionToStart openOrCreateFile addConnection newFile shortcutNewFile shortcutExecute shortcutCommand sqlFormatted sqlFormatFailed noExportResult exportedAs exportFailed generatingParquet parquetExportLimit insertedQuery appendedAISQL loadHistoryFailed query',
  import:
    'title selectFile selectConnection selectTable uploadProgress importHistory noImportHistory fileType fileSize rowCount status pending uploading completed failed blobImport tableImport blobDescription dropFilesHere dropFolderHere blobFileHint importMode newTable existingTable fieldConfig fieldMapping contentColumn fileNameColumn mimeTypeColumn fileSizeColumn importSummary noBlobColumn generateDDL startImport switchConfirm fileTooLarge emptyFile selectTargetTable tableName blobColumnRequired duplicateMapping',
  results:
    'results noResults executionTime rowCount exportCSV exportJSON exportParquet analyzeWithAI runQueryHint executeShortcut inputRecords outputRecords writerBytes inputTables executionStages rawJson queryCancelled queryFailed analyzeError getFixSuggestions commonSolutions checkTableName checkSyntax checkColumnName checkErrorDetails viewTable viewChart rowCountDisplay',
  confirm: 'deleteFile deleteFolder deleteFileMessage deleteFolderMessage delete cancel',
  fileInfo:
    'title fileName folderName path fullPath relativePath type file folder size lastModified created permissions items viewInfo',
  catalog: 'refreshAll expand collapse',
  tableDetail:
    'schema refreshSchema comment columns columnName type columnComment partition nullValue ddl refreshDdl copied dataPreview acl refreshAcl noAcl principal permission retry',
};

const leaves = (o: object, prefix = ''): [string, unknown][] =>
  Object.entries(o).flatMap(([k, v]) =>
    typeof v === 'object' && v !== null ? leaves(v as object, `${prefix}${k}.`) : [[`${prefix}${k}`, v]],
  );

describe('catalogue', () => {
  it('holds the same keys in both languages, each with a text', () => {
    const zh = leaves(resources.zh);
    const en = leaves(resources.en);
    expect(zh.map(([k]) => k).sort()).toEqual(en.map(([k]) => k).sort());
    for (const [key, text] of [...zh, ...en])
      expect(typeof text === 'string' && text.trim(), key).toBeTruthy();
  });

  it('has every key the workbench looks up, 355 in 15 namespaces', () => {
    const expected = Object.entries(CATALOGUE_KEYS).flatMap(([ns, keys]) =>
      keys.split(' ').map((k) => `${ns}.${k}`),
    );
    expect(expected).toHaveLength(355);
    expect(Object.keys(CATALOGUE_KEYS)).toHaveLength(15);
    for (const lang of [resources.zh, resources.en]) {
      const present = new Set(leaves(lang).map(([k]) => k));
      expect(expected.filter((k) => !present.has(k))).toEqual([]);
    }
  });

  it.each([
    ['titleBar.switchToEnglish', 'Switch to English', 'Switch to English'],
    ['titleBar.themeDarkGoldDesc', 'Brand-led dark theme', '品牌深色，高对比'],
    ['sidebar.databaseConnections', 'Project Connections', 'Project 连接'],
    ['sidebar.blendRun', 'Blendrun', 'Blendrun多混计算'],
    ['update.ignore', 'Skip this version', '忽略此版本'],
    ['tableDetail.acl', 'Permissions', '权限信息'],
    ['results.executeShortcut', '⌘ + Enter to execute query', '⌘ + Enter 执行当前查询'],
  ])('%s reads %j and %j', async (key, english, chinese) => {
    await setLocale('en-US');
    expect(translate(key)).toBe(english);
    await setLocale('zh-CN');
    expect(translate(key)).toBe(chinese);
  });
});
