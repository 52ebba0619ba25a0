import { openclawClient } from '../../api';
import {
  readConnection,
  readInstallation,
  type ConnectionStatus,
  type InstallationStatus,
} from '../state/records';

/** The desktop bridge's calls, answered as records laid over the defaults. */
export const openclawDesktopApi = {
  async installation(): Promise<InstallationStatus> {
    return readInstallation(await openclawClient.getInstallation());
  },
  async connection(): Promise<ConnectionStatus> {
    return readConnection(await openclawClient.getConnection());
  },
  async install(reinstall: boolean): Promise<InstallationStatus> {
    return readInstallation(await openclawClient.install({ reinstall }));
  },
  async uninstall(): Promise<InstallationStatus> {
    return readInstallation(await openclawClient.uninstall());
  },
};
