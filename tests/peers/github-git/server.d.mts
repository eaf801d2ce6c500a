// Types of the git-over-HTTP test peer, so typed tests can drive it.
export interface GitHubGit {
  url: string;
  close(): Promise<void>;
}
export declare function startGitHub(options: { root: string; token: string }): Promise<GitHubGit>;
