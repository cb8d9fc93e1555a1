// Records the accounts feature reads from its commands' results and events.

export interface DeviceCode {
  user_code: string;
  verification_uri: string;
  message?: string;
}
